"""What the browser tests share: the headless references, the site server and the browser.

The browser build of kivo and kivomake is checked against the headless host: the same key script
runs once through the native program on the headless host (which writes a palette PNG at every
`shot` line) and once through Chromium, where every `shot` line grabs the page's source canvas and
compares it with the headless picture colour by colour.

In the browser a key script is replayed so: `press` and `type` send real key events to the focused
canvas, `sync` and `wait` wait until the program waits for a key and its picture has settled, and
a comment line `#web NAME` (a comment to the headless host) calls the test's hook NAME instead of
the lines up to `#web end`, which only the headless host runs (a race, for instance, that the
browser steers and times by its own clock).
"""

import base64
import dataclasses
import os
import pathlib
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

REPO = pathlib.Path(__file__).resolve().parents[2]
# The site is served by the server tools/web.sh serves it with.
sys.path.insert(0, str(REPO / "tools"))
import web_server  # noqa: E402 - found through the line above
SCRIPTS = pathlib.Path(__file__).resolve().parent
WIDTH, HEIGHT = 320, 200
CELL = 8  # text cells are 8 x 8 pixels; rows and columns count from 1

# The site and the native build the references come from; the runner sets both.
SITE = (REPO / os.environ.get("KIVO_WEB_SITE", "build-web")).resolve()
NATIVE = (REPO / os.environ.get("KIVO_NATIVE_BUILD", "build")).resolve()
ARTEFACTS = pathlib.Path(
    os.environ.get("KIVO_WEB_ARTEFACTS") or tempfile.mkdtemp(prefix="kivo-web-"))

# Generous bounds: a slow CI machine still passes, a frozen page still fails in finite time.
LOAD_TIMEOUT = 30.0
STEP_TIMEOUT = 20.0
SETTLE_SECONDS = 0.25
POLL_SECONDS = 0.02
KEY_BATCH = 8  # presses sent before waiting for the program to take them (its queue holds 15)


# ---------------------------------------------------------------------------------------------
# PNG files: the headless shots are 8-bit palette PNGs whose pixel values are palette indices.

@dataclasses.dataclass
class Picture:
    """A 320 x 200 screen: one palette index per pixel and the palette's 256 colours."""

    indices: bytes
    palette: list

    def rgb(self):
        """The picture as RGB bytes, three per pixel."""
        table = [bytes(colour) for colour in self.palette]
        return b"".join(table[i] for i in self.indices)


def _chunks(data):
    pos = 8
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        yield kind, data[pos + 8:pos + 8 + length]
        pos += 12 + length


def _unfilter(raw, width, bpp, height):
    rows, stride, prev, pos = [], width * bpp, bytearray(width * bpp), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = prev[i]
            corner = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + pred) & 255
        rows.append(bytes(line))
        prev = line
    return b"".join(rows)


def read_palette_png(path):
    """Reads an 8-bit palette PNG as the headless host writes it."""
    data = pathlib.Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    header, palette, packed = None, [], b""
    for kind, body in _chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            packed += body
    width, height, depth, colour_type = header[:4]
    if (width, height, depth, colour_type) != (WIDTH, HEIGHT, 8, 3):
        raise ValueError(f"{path}: expected a {WIDTH}x{HEIGHT} 8-bit palette PNG, got {header}")
    palette += [(0, 0, 0)] * (256 - len(palette))
    return Picture(_unfilter(zlib.decompress(packed), width, 1, height), palette)


def write_rgb_png(path, rgb, width=WIDTH, height=HEIGHT):
    """Writes RGB bytes as a truecolour PNG (for the pictures kept after a failure)."""
    def chunk(kind, body):
        crc = zlib.crc32(kind + body) & 0xFFFFFFFF
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", crc)

    stride = width * 3
    raw = b"".join(b"\0" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    pathlib.Path(path).write_bytes(
        b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


# ---------------------------------------------------------------------------------------------
# Key scripts and the headless reference runs.

@dataclasses.dataclass
class Directive:
    kind: str  # press, type, wait, sync, shot, hook
    args: list
    line: int


def parse_script(path):
    """The directives of a key script, plus the `#web NAME` hooks the headless host skips."""
    directives = []
    for number, text in enumerate(pathlib.Path(path).read_text().splitlines(), 1):
        stripped = text.strip()
        if stripped.startswith("#web "):
            directives.append(Directive("hook", stripped.split()[1:], number))
            continue
        # As on the headless host: the text is all after the blank behind "type", trailing
        # blanks too, so a line of blanks only types them.
        if re.match(r"type[ \t]", text.lstrip()):
            directives.append(Directive("type", [text.lstrip()[5:]], number))
            continue
        words = []
        for word in stripped.split():
            if word.startswith("#"):
                break
            words.append(word)
        if words:
            directives.append(Directive(words[0], words[1:], number))
    return directives


@dataclasses.dataclass
class HeadlessRun:
    status: int
    directory: pathlib.Path
    shots: dict

    def file(self, name):
        return (self.directory / name).read_bytes()

    def shot(self, name):
        if name not in self.shots:
            raise AssertionError(f"the headless run in {self.directory} wrote no {name} "
                                 f"(status {self.status})")
        return self.shots[name]


def native_program(name):
    path = NATIVE / name
    if not os.access(path, os.X_OK):
        raise FileNotFoundError(
            f"{path} is missing: build the native programs first (KIVO_NATIVE_BUILD names the "
            f"build directory, now {NATIVE})")
    return path


def run_headless(program, script, files, run_name):
    """Runs a native program on the headless host in a game directory of its own.

    files maps names to bytes (the game directory's contents); script is a key script in
    tests/web/. The shots are read back by name.
    """
    directory = ARTEFACTS / "headless" / run_name
    shutil.rmtree(directory, ignore_errors=True)
    directory.mkdir(parents=True)
    for name, data in files.items():
        (directory / name).write_bytes(data)
    shots = directory / "shots"
    shots.mkdir()
    # The shots are written relative to the current directory: the script names them bare.
    source = (SCRIPTS / script).read_text()
    lines = [
        f"shot {shots}/{line.split()[1]}" if line.strip().startswith("shot ") else line
        for line in source.splitlines()
    ]
    (directory.parent / f"{run_name}.keys").write_text("\n".join(lines) + "\n")
    env = dict(os.environ, KIVO_HOST="headless",
               KIVO_KEYS=str(directory.parent / f"{run_name}.keys"))
    env.pop("KIVO_SHOT", None)
    done = subprocess.run([str(native_program(program))], cwd=directory, env=env,
                          capture_output=True, text=True, timeout=120, check=False)
    pictures = {path.name: read_palette_png(path) for path in shots.glob("*.png")}
    return HeadlessRun(done.returncode, directory, pictures)


def shipped_files():
    return {path.name: path.read_bytes() for path in (REPO / "data").iterdir() if path.is_file()}


# ---------------------------------------------------------------------------------------------
# The site, served on 127.0.0.1.

class _CountingWriter:
    """A handler's output stream that counts what it writes."""

    def __init__(self, raw, count):
        self.raw, self.count = raw, count

    def write(self, data):
        self.count(len(data))
        return self.raw.write(data)

    def __getattr__(self, name):
        return getattr(self.raw, name)


class SiteServer:
    """The built site on a free port of 127.0.0.1, in a thread, served as tools/web.sh serves it.
    It notes every answer (path, status, Content-Encoding, bytes sent with the headers), and can
    be stopped as a server that goes away is: its open connections are cut too."""

    def __init__(self, site=SITE):
        for page in ("kivo.html", "kivomake.html"):
            if not (site / page).is_file():
                raise FileNotFoundError(
                    f"{site / page} is missing: build the site with `bash tools/web.sh --build`")
        self.lock = threading.Lock()
        self.answers = []
        self.connections = set()
        self.httpd = web_server.make_server(site, quiet=True)
        self.httpd.RequestHandlerClass = self.counted(self.httpd.RequestHandlerClass)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        self.stopped = False

    def counted(self, handler):
        owner = self

        class Counted(handler):
            answer = None

            def setup(self):
                super().setup()
                with owner.lock:
                    owner.connections.add(self.connection)
                self.wfile = _CountingWriter(self.wfile, self.count)

            def finish(self):
                with owner.lock:
                    owner.connections.discard(self.connection)
                super().finish()

            def count(self, size):
                with owner.lock:
                    if self.answer is not None:
                        self.answer["bytes"] += size

            def send_response(self, code, message=None):
                self.answer = {"path": self.path, "status": code, "encoding": None, "bytes": 0}
                with owner.lock:
                    owner.answers.append(self.answer)
                super().send_response(code, message)

            def send_header(self, keyword, value):
                if keyword.lower() == "content-encoding" and self.answer is not None:
                    self.answer["encoding"] = value
                super().send_header(keyword, value)
        return Counted

    def url(self, page):
        return f"http://127.0.0.1:{self.httpd.server_address[1]}/{page}"

    def answers_since(self, mark):
        """The answers given since answer_count() was mark."""
        with self.lock:
            return [dict(answer) for answer in self.answers[mark:]]

    def answer_count(self):
        with self.lock:
            return len(self.answers)

    def stop(self):
        """Stops serving: the port refuses connections and the open ones are cut."""
        if self.stopped:
            return
        self.stopped = True
        self.httpd.shutdown()
        self.httpd.server_close()
        with self.lock:
            connections = list(self.connections)
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.stop()


# ---------------------------------------------------------------------------------------------
# The browser.

SELENIUM_KEYS = {
    "Esc": Keys.ESCAPE, "Enter": Keys.ENTER, "Space": Keys.SPACE, "Backspace": Keys.BACKSPACE,
    "Tab": Keys.TAB, "Up": Keys.ARROW_UP, "Down": Keys.ARROW_DOWN, "Left": Keys.ARROW_LEFT,
    "Right": Keys.ARROW_RIGHT, "PgUp": Keys.PAGE_UP, "PgDn": Keys.PAGE_DOWN,
}

HOST_STATE_JS = """
const h = window.kivoHost;
if (!h) return null;
return {waiting: !!h.waitingForKey, presents: h.presents, pauses: h.pauses, ended: !!h.ended,
        status: h.exitStatus, now: performance.now()};
"""

# The source canvas as base64 RGB, through a canvas of our own whatever context the page uses.
FRAME_JS = """
const source = document.getElementById('screen-source');
if (!source) return null;
const copy = document.createElement('canvas');
copy.width = 320; copy.height = 200;
const context = copy.getContext('2d');
context.drawImage(source, 0, 0);
const d = context.getImageData(0, 0, 320, 200).data;
const rgb = new Uint8Array(320 * 200 * 3);
for (let i = 0, j = 0; i < d.length; i += 4, j += 3) {
  rgb[j] = d[i]; rgb[j + 1] = d[i + 1]; rgb[j + 2] = d[i + 2];
}
let text = '';
for (let i = 0; i < rgb.length; i += 8192) {
  text += String.fromCharCode.apply(null, rgb.subarray(i, i + 8192));
}
return btoa(text);
"""

# How many pixels of the field (rows 0 ... 145) have each of the given colours, with the clock.
COUNT_JS = """
const colours = arguments[0];
const source = document.getElementById('screen-source');
const copy = document.createElement('canvas');
copy.width = 320; copy.height = 146;
const context = copy.getContext('2d');
context.drawImage(source, 0, 0);
const d = context.getImageData(0, 0, 320, 146).data;
const counts = colours.map(() => 0);
for (let i = 0; i < d.length; i += 4) {
  for (let k = 0; k < colours.length; ++k) {
    const c = colours[k];
    if (d[i] === c[0] && d[i + 1] === c[1] && d[i + 2] === c[2]) counts[k]++;
  }
}
const h = window.kivoHost;
return {counts: counts, pauses: h.pauses, presents: h.presents, ended: !!h.ended,
        waiting: !!h.waitingForKey, now: performance.now()};
"""


# Where the page shows its picture and what the window leaves it: the screen canvas's place (CSS
# pixels) and backing size, the viewport, the bar of controls, and whether its first control, the
# Full screen button, can be clicked.
LAYOUT_JS = """
const screen = document.getElementById('screen');
const picture = screen.getBoundingClientRect();
const controls = document.getElementById('controls').getBoundingClientRect();
const button = document.getElementById('fullscreen').getBoundingClientRect();
const hit = document.elementFromPoint(button.left + button.width / 2,
                                      button.top + button.height / 2);
return {picture: [picture.left, picture.top, picture.width, picture.height],
        backing: [screen.width, screen.height], viewport: [innerWidth, innerHeight],
        ratio: devicePixelRatio, fullscreen: !!document.fullscreenElement,
        controlsHeight: controls.height, buttonShown: hit !== null && hit.id === 'fullscreen'};
"""

# How many pixels of the screen canvas differ from the source canvas enlarged by whole numbers
# without smoothing (-1 when its size is no whole multiple of the source's).
STALE_PIXELS_JS = """
const screen = document.getElementById('screen');
const source = document.getElementById('screen-source');
const across = screen.width / 320, down = screen.height / 200;
if (!Number.isInteger(across) || !Number.isInteger(down)) return -1;
const wanted = source.getContext('2d').getImageData(0, 0, 320, 200).data;
const shown = screen.getContext('2d').getImageData(0, 0, screen.width, screen.height).data;
let wrong = 0;
for (let y = 0; y < screen.height; ++y) {
  const row = Math.floor(y / down) * 320;
  for (let x = 0; x < screen.width; ++x) {
    const i = 4 * (y * screen.width + x), j = 4 * (row + Math.floor(x / across));
    if (shown[i] !== wanted[j] || shown[i + 1] !== wanted[j + 1] || shown[i + 2] !== wanted[j + 2])
      ++wrong;
  }
}
return wrong;
"""

# To run before a page's own scripts, for the browser host's tests and the guest page's:
# navigator.getGamepads gives stand-in controllers that window.kivoTestPads plugs in, presses and
# moves, with the browser's events for a controller plugged in and out; frames(n) gives a promise
# kept after n animation frames.
GAMEPADS_JS = """
(() => {
  const pads = [];
  let reads = 0;
  function standIn(index) {
    return {index: index, id: 'stand-in ' + index, connected: true, mapping: 'standard',
            timestamp: 0, axes: [0, 0, 0, 0],
            buttons: Array.from({length: 17}, () => ({pressed: false, touched: false, value: 0}))};
  }
  function announce(type, pad) {
    const event = new Event(type);
    Object.defineProperty(event, 'gamepad', {value: pad});
    window.dispatchEvent(event);
  }
  navigator.getGamepads = function () {
    reads += 1;
    const list = [null, null, null, null];
    pads.forEach((pad) => { list[pad.index] = pad; });
    return list;
  };
  const find = (index) => pads.find((pad) => pad.index === index);
  window.kivoTestPads = {
    plug(index) { const pad = standIn(index); pads.push(pad); announce('gamepadconnected', pad); },
    unplug(index) {
      const pad = find(index);
      pads.splice(pads.indexOf(pad), 1);
      pad.connected = false;
      announce('gamepaddisconnected', pad);
    },
    button(index, button, pressed) {
      Object.assign(find(index).buttons[button], {pressed: pressed, value: pressed ? 1 : 0});
    },
    axis(index, axis, value) { find(index).axes[axis] = value; },
    frames(count) {
      return new Promise((done) => {
        const next = () => (count-- > 0 ? requestAnimationFrame(next) : done());
        next();
      });
    },
    get reads() { return reads; },
  };
})();
"""

# Turns a Uint8Array into base64 text, for the scripts below that hand bytes back.
BASE64_JS = """
function toBase64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 8192)
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return btoa(text);
}
"""

# What the page's storage holds: every record's key and its file's bytes in base64 (the layout
# the page keeps its files in: database /kivo, store FILE_DATA, keyed by path).
STORED_FILES_JS = BASE64_JS + """
const done = arguments[arguments.length - 1];
const request = indexedDB.open('/kivo');
request.onerror = () => done(null);
request.onsuccess = () => {
  const database = request.result;
  if (!database.objectStoreNames.contains('FILE_DATA')) {
    database.close();
    done({});
    return;
  }
  const files = {};
  const cursors = database.transaction(['FILE_DATA']).objectStore('FILE_DATA').openCursor();
  cursors.onsuccess = () => {
    const cursor = cursors.result;
    if (!cursor) {
      database.close();
      done(files);
      return;
    }
    files[cursor.key] = toBase64(new Uint8Array(cursor.value.contents || []));
    cursor.continue();
  };
  cursors.onerror = () => done(null);
};
"""

# Takes one file's record out of the page's storage, as if the player had never had the file.
FORGET_STORED_FILE_JS = """
const [path, done] = arguments;
const request = indexedDB.open('/kivo');
request.onerror = () => done(false);
request.onsuccess = () => {
  const database = request.result;
  const transaction = database.transaction(['FILE_DATA'], 'readwrite');
  transaction.objectStore('FILE_DATA').delete(path);
  transaction.oncomplete = () => { database.close(); done(true); };
  transaction.onabort = () => { database.close(); done(false); };
};
"""

# What the page fetched: the page itself and every resource, with the bytes that crossed the
# network (headers included) and the body's size as sent and as decoded.
RESOURCES_JS = """
return [...performance.getEntriesByType('navigation'), ...performance.getEntriesByType('resource')]
  .map((e) => ({url: e.name, transferred: e.transferSize, encoded: e.encodedBodySize,
                decoded: e.decodedBodySize}));
"""

# The service worker's copies of the site: cache name -> the addresses kept, relative to the page.
KEPT_SITE_JS = """
const done = arguments[arguments.length - 1];
const base = new URL('.', location.href).href;
caches.keys().then((names) => Promise.all(names.map((name) => caches.open(name)
  .then((cache) => cache.keys())
  .then((requests) => [name, requests.map((r) => r.url.substring(base.length)).sort()]))))
  .then((copies) => done(Object.fromEntries(copies)), () => done(null));
"""

# The bytes of one address in one copy, in base64, or null.
KEPT_FILE_JS = BASE64_JS + """
const [name, address, done] = arguments;
caches.open(name).then((cache) => cache.match(address))
  .then((response) => response ? response.arrayBuffer() : null)
  .then((buffer) => done(buffer === null ? null : toBase64(new Uint8Array(buffer))),
        () => done(null));
"""

# The bytes a link's blob gives, in base64, or null.
LINK_BYTES_JS = BASE64_JS + """
const [link, done] = arguments;
fetch(link.href).then((response) => response.arrayBuffer())
  .then((buffer) => done(toBase64(new Uint8Array(buffer))), () => done(null));
"""


def chromium_binary():
    path = os.environ.get("CHROMIUM") or shutil.which("chromium") or "/usr/bin/chromium"
    if not os.access(path, os.X_OK):
        raise FileNotFoundError(f"no Chromium at {path} (set CHROMIUM=...)")
    return path


def chromedriver_binary():
    path = os.environ.get("CHROMEDRIVER") or "/usr/bin/chromedriver"
    if not os.access(path, os.X_OK):
        raise FileNotFoundError(f"no chromedriver at {path} (set CHROMEDRIVER=...)")
    return path


class Browser:
    """A headless Chromium with an empty profile of its own, kept across reloads."""

    def __init__(self, server, name):
        self.server = server
        self.name = name
        self.profile = pathlib.Path(tempfile.mkdtemp(prefix="kivo-web-profile-"))
        options = webdriver.ChromeOptions()
        options.binary_location = chromium_binary()
        for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-dev-shm-usage", "--window-size=1024,768",
                     f"--user-data-dir={self.profile}"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.downloads = self.profile / "downloads"
        self.downloads.mkdir()
        options.add_experimental_option("prefs", {
            "download.default_directory": str(self.downloads),
            "download.prompt_for_download": False,
        })
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.service = Service(executable_path=chromedriver_binary())
        self.driver = webdriver.Chrome(service=self.service, options=options)
        self.driver.set_script_timeout(30)
        self.failures = 0

    def close(self):
        """Ends the browser and removes its profile; once, however often it is called."""
        if self.driver is None:
            return
        try:
            self.driver.quit()
        finally:
            self.driver = None
            shutil.rmtree(self.profile, ignore_errors=True)

    # -- pages and state -----------------------------------------------------------------------

    def load(self, page):
        """Opens a page and waits until its program has presented its first picture; returns the
        state first seen with it (its "now" tells by when the picture came)."""
        self.driver.get(self.server.url(page))
        return self.wait_for(
            lambda: (state := self.state() or {}).get("presents", 0) > 0 and state,
            f"{page}: window.kivoHost with a first picture presented", LOAD_TIMEOUT)

    def restart(self):
        """Reloads the page with its Restart button, shown once the program has ended."""
        self.js("window.kivoOldPage = true;")
        self.wait_for(lambda: self.driver.find_elements(By.ID, "restart"),
                      "the Restart button after the end of the program")
        self.driver.find_element(By.ID, "restart").click()
        self.wait_for(lambda: self.js(
            "return window.kivoOldPage === undefined && !!window.kivoHost && "
            "window.kivoHost.presents > 0;"),
            "the page restarted by the Restart button, with a first picture", LOAD_TIMEOUT)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def state(self):
        return self.js(HOST_STATE_JS)

    def files(self):
        return sorted(self.js("return Array.from(window.kivoHost.files());"))

    def read_file(self, name):
        """The bytes of a file in the game directory, or None."""
        encoded = self.js("""
            const data = window.kivoHost.readFile(arguments[0]);
            if (data === null || data === undefined) return null;
            const bytes = typeof data === 'string' ? new TextEncoder().encode(data)
                                                   : new Uint8Array(data);
            let text = '';
            for (let i = 0; i < bytes.length; i += 8192)
              text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
            return btoa(text);""", name)
        return None if encoded is None else base64.b64decode(encoded)

    def frame(self):
        """The last presented picture as RGB bytes."""
        encoded = self.js(FRAME_JS)
        if encoded is None:
            self.fail("the page has no canvas id=screen-source")
        return base64.b64decode(encoded)

    def counts(self, colours):
        return self.js(COUNT_JS, [list(c) for c in colours])

    def layout(self):
        """Where the picture is shown and what the window leaves it (LAYOUT_JS)."""
        return self.js(LAYOUT_JS)

    def stale_pixels(self):
        """The screen canvas's pixels that are not the source picture enlarged (or -1)."""
        return self.js(STALE_PIXELS_JS)

    def emulate_viewport(self, width, height, ratio):
        """Gives the page a viewport of width x height CSS pixels and that devicePixelRatio,
        as a window of that size on such a screen would."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": ratio, "mobile": False})

    def end_viewport_emulation(self):
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def toggle_fullscreen(self):
        """Alt+Enter, the page's key for full screen."""
        ActionChains(self.driver).key_down(Keys.ALT).send_keys(Keys.ENTER).key_up(
            Keys.ALT).perform()

    # -- windows, page scripts and storage ---------------------------------------------------

    def open_window(self, page):
        """Opens a page in a new window of the same profile and leaves that window current;
        returns its handle. Every other call works on the current window."""
        self.driver.switch_to.new_window("window")
        self.load(page)
        return self.driver.current_window_handle

    def switch_to(self, handle):
        self.driver.switch_to.window(handle)

    def current_window(self):
        return self.driver.current_window_handle

    def close_window(self, handle, then):
        """Closes a window and makes the window then current."""
        self.switch_to(handle)
        self.driver.close()
        self.switch_to(then)

    def run_before_pages(self, source):
        """Runs source in every page the current window loads from now on, before the page's
        own scripts; returns what stops that."""
        handle = self.driver.current_window_handle
        identifier = self.driver.execute_cdp_cmd(
            "Page.addScriptToEvaluateOnNewDocument", {"source": source})["identifier"]

        def stop():
            self.switch_to(handle)
            self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                        {"identifier": identifier})
        return stop

    def stored_files(self):
        """What the browser's storage holds for the site: path -> bytes."""
        files = self.driver.execute_async_script(STORED_FILES_JS)
        if files is None:
            self.fail("the browser's storage could not be read")
        return {path: base64.b64decode(data) for path, data in files.items()}

    def forget_stored_file(self, name):
        """Takes the game directory's file name out of the browser's storage."""
        if not self.driver.execute_async_script(FORGET_STORED_FILE_JS, f"/kivo/{name}"):
            self.fail(f"{name} could not be taken out of the browser's storage")

    def resources(self):
        """What the current page fetched: dicts of url, transferred, encoded, decoded bytes."""
        return self.js(RESOURCES_JS)

    def block_urls(self, patterns):
        """Makes every fetch of a URL matching one of the patterns (* any text) fail as a network
        failure does, from now on in this browser; an empty list lifts the block. Meanwhile the
        page's requests bypass the site's service worker, whose copy would answer them."""
        self.driver.execute_cdp_cmd("Network.enable", {})
        self.driver.execute_cdp_cmd("Network.setBlockedURLs", {"urls": list(patterns)})
        self.driver.execute_cdp_cmd("Network.setBypassServiceWorker", {"bypass": bool(patterns)})

    def emulate_offline(self, offline=True):
        """Cuts the page off the network (DevTools' network emulation), or connects it again."""
        self.driver.execute_cdp_cmd("Network.enable", {})
        self.driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": offline, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})

    def wait_site_kept(self, what="the site's service worker in control of the page"):
        """Waits until the site's service worker, its copy of the site made, controls the page;
        returns its script's address."""
        return self.wait_for(lambda: self.js(
            "const c = navigator.serviceWorker && navigator.serviceWorker.controller;"
            "return c && c.state === 'activated' && c.scriptURL;"), what, LOAD_TIMEOUT)

    def kept_site(self):
        """The site's kept copies: cache name -> the addresses it holds, relative to the site."""
        return self.driver.execute_async_script(KEPT_SITE_JS)

    def kept_file(self, cache, address):
        """The bytes a kept copy holds for an address, or None."""
        encoded = self.driver.execute_async_script(KEPT_FILE_JS, cache, address)
        return None if encoded is None else base64.b64decode(encoded)

    def installability_errors(self):
        """What Chromium's install check finds wrong with the current page (empty: none)."""
        return self.driver.execute_cdp_cmd("Page.getInstallabilityErrors",
                                           {})["installabilityErrors"]

    def kept_uploads(self):
        return self.js("return window.kivoHost ? window.kivoHost.keptUploads : null;")

    def file_status(self):
        """The upload's line of status, as it is seen."""
        return self.driver.find_element(By.ID, "file-status").text

    def storage_notice(self):
        """The lines the page shows of its storage, as they are seen (none while hidden)."""
        return [line.text for line in
                self.driver.find_elements(By.CSS_SELECTOR, "#storage-notice p")
                if line.is_displayed()]

    def offered_download(self, name):
        """The bytes of the file the storage notice offers for download as name."""
        links = [link for link in self.driver.find_elements(By.CSS_SELECTOR, "#storage-notice a")
                 if link.get_attribute("download") == name and link.is_displayed()]
        if len(links) != 1:
            self.fail(f"{len(links)} visible download links for {name} in the storage notice")
        encoded = self.driver.execute_async_script(LINK_BYTES_JS, links[0])
        if encoded is None:
            self.fail(f"the download link for {name} gives nothing")
        return base64.b64decode(encoded)

    # -- waiting -------------------------------------------------------------------------------

    def wait_for(self, condition, what, timeout=STEP_TIMEOUT, poll=POLL_SECONDS):
        """Polls condition every poll seconds until it holds; fails naming what was awaited."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = condition()
            except WebDriverException:
                value = None
            if value:
                return value
            if time.monotonic() > deadline:
                self.fail(f"timed out after {timeout:.0f} s waiting for {what}")
            time.sleep(poll)

    def wait_idle(self, what, timeout=STEP_TIMEOUT):
        """Waits until the program waits for a key and has presented nothing for a while."""
        deadline = time.monotonic() + timeout
        last, since = None, time.monotonic()
        while True:
            state = self.state() or {}
            now = time.monotonic()
            key = (state.get("presents"), state.get("waiting"), state.get("ended"))
            if key != last:
                last, since = key, now
            elif (state.get("waiting") or state.get("ended")) and now - since >= SETTLE_SECONDS:
                return state
            if now > deadline:
                self.fail(f"timed out after {timeout:.0f} s waiting for {what} (the program "
                          f"waiting for a key with a settled picture); last state {state}")
            time.sleep(POLL_SECONDS)

    # -- keys and files ------------------------------------------------------------------------

    def send(self, keys, what="keys"):
        """Sends key names (as in a key script) to the focused element, in batches."""
        for start in range(0, len(keys), KEY_BATCH):
            actions = ActionChains(self.driver)
            for key in keys[start:start + KEY_BATCH]:
                if key == "Shift":
                    actions.key_down(Keys.SHIFT).key_up(Keys.SHIFT)
                else:
                    actions.send_keys(SELENIUM_KEYS.get(key, key))
            actions.perform()
            if start + KEY_BATCH < len(keys):
                self.wait_idle(f"the program to take the {what}")

    def download_course(self, name):
        """Downloads a course file with the page's course list and button; returns its bytes."""
        target = self.downloads / name
        select = self.driver.find_element(By.ID, "course-select")
        # The page lists the game directory's courses afresh when the list gets the focus.
        self.js("arguments[0].focus();", select)
        Select(select).select_by_value(name)
        self.driver.find_element(By.ID, "download-course").click()
        self.wait_for(target.is_file, f"the download of {name} in {self.downloads}")
        return target.read_bytes()

    def upload(self, path):
        """Chooses a local file in the page's upload input."""
        self.driver.find_element(By.ID, "upload-file").send_keys(str(path))

    def restart_with_upload(self, path):
        """Uploads a file the game reads at its start (its settings, say), which starts the
        page's program again; waits for the new run's first picture."""
        self.js("window.kivoOldPage = true;")
        self.upload(path)
        self.wait_for(lambda: self.js(
            "return window.kivoOldPage === undefined && !!window.kivoHost && "
            "window.kivoHost.presents > 0;"), f"the game started again with {path.name}",
            LOAD_TIMEOUT)

    # -- comparing -----------------------------------------------------------------------------

    def compare(self, expected, what, ignore=()):
        """Compares the source canvas with a headless picture, colour by colour.

        ignore lists rectangles (x0, y0, x1, y1), ends exclusive, whose pixels are not compared.
        """
        actual = self.frame()
        wanted = expected.rgb()
        wrong = []
        for y in range(HEIGHT):
            for x in range(WIDTH):
                if any(x0 <= x < x1 and y0 <= y < y1 for x0, y0, x1, y1 in ignore):
                    continue
                i = 3 * (y * WIDTH + x)
                if actual[i:i + 3] != wanted[i:i + 3]:
                    wrong.append((x, y))
        if wrong:
            self.keep_pictures(what, actual, wanted)
            xs, ys = [p[0] for p in wrong], [p[1] for p in wrong]
            first = ", ".join(
                f"({x},{y}) {tuple(actual[3 * (y * WIDTH + x):3 * (y * WIDTH + x) + 3])} "
                f"instead of palette index {expected.indices[y * WIDTH + x]}"
                for x, y in wrong[:3])
            self.fail(f"{what}: {len(wrong)} pixels differ from the headless picture within "
                      f"x {min(xs)}..{max(xs)}, y {min(ys)}..{max(ys)}; first {first}")
        return actual

    def keep_pictures(self, what, actual, wanted=None):
        stem = ARTEFACTS / f"{self.name}-{safe_name(what)}"
        write_rgb_png(f"{stem}-browser.png", actual)
        if wanted is not None:
            write_rgb_png(f"{stem}-headless.png", wanted)
            diff = bytes(255 if actual[i:i + 3] != wanted[i:i + 3] else 0
                         for i in range(0, len(actual), 3) for _ in range(3))
            write_rgb_png(f"{stem}-diff.png", diff)
        print(f"  pictures kept: {stem}-*.png")

    def fail(self, message):
        """Fails the test, keeping a screenshot and the console log for the report."""
        raise AssertionError(f"{message} [{self.keep_screenshot()}]")

    def keep_screenshot(self):
        """Saves a screenshot and the console log; returns where they are."""
        self.failures += 1
        stem = ARTEFACTS / f"{self.name}-failure{self.failures}"
        try:
            self.driver.save_screenshot(f"{stem}.png")
            log = "\n".join(str(entry) for entry in self.driver.get_log("browser"))
            pathlib.Path(f"{stem}-console.txt").write_text(log)
        except WebDriverException as error:
            return f"no screenshot: {error.msg}"
        return f"screenshot {stem}.png; console log {stem}-console.txt"

    # -- the renderer's CPU time ---------------------------------------------------------------

    def process_cpu_seconds(self):
        """User + system CPU seconds of every process under chromedriver: pid -> (type, s).

        The type is Chromium's --type= (renderer, gpu-process, utility, ...) or "browser".
        """
        children = {}
        for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
            try:
                fields = stat.read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            children.setdefault(int(fields[1]), []).append(int(stat.parent.name))
        pending, found = list(children.get(self.service.process.pid, [])), {}
        tick = os.sysconf("SC_CLK_TCK")
        while pending:
            pid = pending.pop()
            pending.extend(children.get(pid, []))
            try:
                # Chromium rewrites its command line as one blank-separated string.
                cmdline = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
                fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            kind = re.search(rb"--type=([\w-]+)", cmdline)
            found[pid] = (kind[1].decode() if kind else "browser",
                          (int(fields[11]) + int(fields[12])) / tick)
        return found


def cpu_percent_by_kind(before, after, seconds):
    """The CPU each kind of process used between two process_cpu_seconds readings, in % of one
    core over seconds; a process started in between counts from its start."""
    shares = {}
    for pid, (kind, cpu) in after.items():
        used = cpu - before[pid][1] if pid in before else cpu
        shares[kind] = shares.get(kind, 0.0) + 100 * used / seconds
    return shares


def safe_name(text):
    return "".join(c if c.isalnum() else "-" for c in text).strip("-")[:60]


def text_area(row, first_column, last_column=40, rows=1):
    """The pixel rectangle of text cells: row and columns count from 1, ends inclusive."""
    return ((first_column - 1) * CELL, (row - 1) * CELL, last_column * CELL,
            (row - 1 + rows) * CELL)


class ScriptReplay:
    """Replays a key script in the browser, comparing every shot with the headless run."""

    def __init__(self, browser, reference, hooks=None, ignore=None):
        self.browser = browser
        self.reference = reference
        self.hooks = hooks or {}
        self.ignore = ignore or {}
        self.compared = []

    def run(self, script, windows=(None,)):
        """Replays script in the current window, or step by step in each of the windows given
        (handles): every step is taken in each of them before the next, so that their programs
        run side by side. A hook is called once in each window, that window being current."""
        skipping = False
        for directive in parse_script(SCRIPTS / script):
            # The lines between `#web NAME` and `#web end` are the headless host's only: in the
            # browser the hook NAME does their part.
            if directive.kind == "hook" and directive.args[0] == "end":
                skipping = False
                continue
            if skipping:
                continue
            for window in windows:
                if window is not None:
                    self.browser.switch_to(window)
                self.step(directive, f"{script}:{directive.line}")
            skipping = directive.kind == "hook"

    def step(self, directive, where):
        if directive.kind == "press":
            self.browser.send(directive.args, f"keys of {where}")
        elif directive.kind == "type":
            self.browser.send(list(directive.args[0]), f"text of {where}")
        elif directive.kind in ("sync", "wait"):
            self.browser.wait_idle(f"the screen after {where}")
        elif directive.kind == "shot":
            self.shot(directive.args[0], where)
        elif directive.kind == "hook":
            self.hooks[directive.args[0]]()

    def shot(self, name, where):
        self.browser.wait_idle(f"the screen of {name} ({where})")
        self.browser.compare(self.reference.shot(name), f"{name} ({where})",
                             self.ignore.get(name, ()))
        self.compared.append(name)
