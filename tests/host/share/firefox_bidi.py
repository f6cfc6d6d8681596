"""Headless Firefox driven through its own WebDriver BiDi (a WebSocket of JSON commands), with
nothing but Python's standard library: Debian packages no geckodriver. The profile is fresh, and
every address but loopback goes to a proxy on 127.0.0.1 that refuses it, so the browser reaches
no network. Every wait is bounded."""
import base64
import hashlib
import json
import os
import pathlib
import re
import shutil
import socket
import struct
import subprocess
import time

# Beyond what an automated Firefox already turns off (remote.prefs.recommended), the experiments
# it fetches, and every connection not to loopback.
PROFILE_PREFERENCES = {
    "network.proxy.type": 1,
    "network.proxy.http": "127.0.0.1",
    "network.proxy.http_port": 9,
    "network.proxy.ssl": "127.0.0.1",
    "network.proxy.ssl_port": 9,
    "network.proxy.socks_remote_dns": True,
    "network.proxy.allow_hijacking_localhost": False,
    "network.trr.mode": 5,
    "network.dns.disablePrefetch": True,
    "network.prefetch-next": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "app.normandy.enabled": False,
    "messaging-system.rsexperimentloader.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "extensions.update.enabled": False,
}
LISTENING = re.compile(r"WebDriver BiDi listening on (ws://127\.0\.0\.1:(\d+))")
# The WebDriver key values of the keys the tests type.
KEYS = {"ArrowDown": "\ue015", "Escape": "\ue00c", "Enter": "\ue007"}


def firefox_binary():
    return shutil.which("firefox-esr") or shutil.which("firefox")


class WebSocket:
    """A client WebSocket (RFC 6455) for text messages, on loopback."""

    GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

    def __init__(self, port, path, timeout):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.socket.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                             "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                             f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                            .encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.socket.recv(4096)
            if not chunk:
                raise ConnectionError("the WebSocket handshake was cut off")
            head += chunk
        head, self.pending = head.split(b"\r\n\r\n", 1)
        accept = base64.b64encode(hashlib.sha1((key + self.GUID).encode()).digest()).decode()
        if not head.startswith(b"HTTP/1.1 101") or accept.encode() not in head:
            raise ConnectionError(f"no WebSocket: {head[:200]!r}")

    def close(self):
        self.socket.close()

    def _exactly(self, count):
        while len(self.pending) < count:
            chunk = self.socket.recv(65536)
            if not chunk:
                raise ConnectionError("the WebSocket closed")
            self.pending += chunk
        taken, self.pending = self.pending[:count], self.pending[count:]
        return taken

    def _send_frame(self, opcode, payload):
        mask = os.urandom(4)
        size = len(payload)
        if size < 126:
            header = struct.pack("!BB", 0x80 | opcode, 0x80 | size)
        elif size < 65536:
            header = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, size)
        else:
            header = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, size)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.socket.sendall(header + mask + masked)

    def send_text(self, text):
        self._send_frame(0x1, text.encode())

    def _receive_frame(self):
        """The next frame: its first byte (the last-frame bit and the opcode) and its payload."""
        first, second = self._exactly(2)
        size = second & 0x7F
        if size == 126:
            size = struct.unpack("!H", self._exactly(2))[0]
        elif size == 127:
            size = struct.unpack("!Q", self._exactly(8))[0]
        return first, self._exactly(size)  # a server's frames are not masked

    def receive_text(self):
        message = b""
        while True:
            first, payload = self._receive_frame()
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("the browser closed the WebSocket")
            if opcode == 0x9:
                self._send_frame(0xA, payload)
                continue
            if opcode in (0x1, 0x0):
                message += payload
                if first & 0x80:
                    return message.decode()


class Firefox:
    """One headless Firefox with a fresh profile in `directory`, and its first tab."""

    def __init__(self, directory, timeout):
        self.timeout = timeout
        profile = pathlib.Path(directory) / "firefox-profile"
        profile.mkdir(parents=True)
        (profile / "user.js").write_text(
            "".join(f"user_pref({json.dumps(k)}, {json.dumps(v)});\n"
                    for k, v in PROFILE_PREFERENCES.items()), encoding="ascii")
        self.log = pathlib.Path(directory) / "firefox.log"
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                [firefox_binary(), "--headless", "--no-remote", "--profile", str(profile),
                 "--remote-debugging-port=0", "--window-size=800,600", "about:blank"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                env=dict(os.environ, MOZ_CRASHREPORTER_DISABLE="1"))
        self.socket = None
        try:
            port = self._await_port()
            self.socket = WebSocket(port, "/session", timeout)
            self.next_id = 0
            self.command("session.new", {"capabilities": {}})
            tree = self.command("browsingContext.getTree", {})
            self.context = tree["contexts"][0]["context"]
        except BaseException:
            self.quit()
            raise

    def _await_port(self):
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            found = LISTENING.search(self.log.read_text(errors="replace"))
            if found:
                return int(found.group(2))
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError("Firefox did not start its WebDriver BiDi:\n" +
                             self.log.read_text(errors="replace")[-2000:])

    def command(self, method, params):
        self.next_id += 1
        asked = self.next_id
        self.socket.send_text(json.dumps({"id": asked, "method": method, "params": params}))
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            answer = json.loads(self.socket.receive_text())
            if answer.get("id") != asked:
                continue  # an event
            if answer.get("type") == "error":
                raise AssertionError(f"{method}: {answer.get('error')}: {answer.get('message')}")
            return answer["result"]
        raise AssertionError(f"{method}: no answer")

    def get(self, url):
        self.command("browsingContext.navigate",
                     {"context": self.context, "url": url, "wait": "complete"})

    def evaluate(self, expression):
        """The expression's value, carried as JSON."""
        result = self.command("script.evaluate", {
            "expression": f"JSON.stringify({expression})",
            "target": {"context": self.context}, "awaitPromise": False})
        if result.get("type") != "success":
            raise AssertionError(f"{expression}: {result.get('exceptionDetails')}")
        value = result["result"]
        return json.loads(value["value"]) if value.get("type") == "string" else None

    def add_script_before_pages(self, source):
        """Runs the script in every page loaded from now on, before the page's own."""
        self.command("script.addPreloadScript",
                     {"functionDeclaration": "() => {\n" + source + "\n}"})

    def run(self, statements):
        """Runs the statements in the page; their value is not carried back."""
        result = self.command("script.evaluate", {
            "expression": statements, "target": {"context": self.context},
            "awaitPromise": False, "resultOwnership": "none"})
        if result.get("type") != "success":
            raise AssertionError(f"{statements}: {result.get('exceptionDetails')}")

    def type(self, key):
        """A real key press and release, as the keyboard gives them, to the focused element."""
        value = KEYS.get(key, key)
        self.command("input.performActions", {"context": self.context, "actions": [
            {"type": "key", "id": "keyboard",
             "actions": [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]}]})

    def quit(self):
        if self.socket is not None:
            try:
                self.command("browser.close", {})
            except (AssertionError, OSError):
                pass
            self.socket.close()
        try:
            self.process.wait(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=self.timeout)
