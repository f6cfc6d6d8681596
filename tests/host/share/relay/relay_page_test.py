#!/usr/bin/env python3
"""The guest page at a relay, in headless Chromium: kivo-relay on a free port of 127.0.0.1 and a
room's host written here on the standard library, speaking the relay's framing. The page at
/r/ROOM/ loads its files by their relative addresses, opens its WebSocket at /r/ROOM/play?TOKEN
(the host hears a guest asking to play), shows the status and the whole screen the host sends and
sends its keys; when the host goes, the page says so and tries again by itself, and reaches the
host's next connection with the same key; the page at /r/ROOM/watch asks to watch.

Usage: relay_page_test.py KIVO_RELAY
"""
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "web"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
import webharness  # noqa: E402 - found through the lines above
import firefox_bidi  # noqa: E402
from share_pages import TIMEOUT, until  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402

RELAY = sys.argv[1]
# The relay's framing, as host/share/relay_protocol.h lays it out.
HELLO, TO_GUEST = 1, 2
OPENED, ARRIVED, LEFT, FROM_GUEST, WRITTEN = 1, 3, 4, 5, 6
PLAY, WATCH = 1, 2
# The share's messages to a guest: the whole screen and the status (playing).
SCREEN, STATUS, PLAYING = 1, 4, 1


class RelayHost(firefox_bidi.WebSocket):
    """A room's host: binary messages both ways."""

    def send(self, payload):
        self._send_frame(0x2, payload)

    def receive(self):
        # The relay's pings keep the socket busy: the wait is bounded here, not by its timeout.
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            first, payload = self._receive_frame()
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("the relay closed the host's connection")
            if opcode == 0x9:
                self._send_frame(0xA, payload)
            elif opcode == 0x2:
                return payload
        raise TimeoutError("no message from the relay")

    def next_of(self, kind):
        """The relay's next message of this kind, the others (kWritten) passed over."""
        for _ in range(1000):
            message = self.receive()
            if message[0] == kind:
                return message
        raise AssertionError(f"no message of kind {kind}")


class RelayPageTest(unittest.TestCase):
    def setUp(self):
        self.directory = pathlib.Path(tempfile.mkdtemp(prefix="kivo-relay-page-"))
        self.log = open(self.directory / "relay.log", "w+b")
        self.relay = subprocess.Popen([RELAY, "127.0.0.1:0"], stderr=self.log)
        self.port = int(until(lambda: re.search(rb"listening on port (\d+)",
                                                (self.directory / "relay.log").read_bytes()),
                              "the relay's start").group(1))
        self.key = os.urandom(16)
        self.token = os.urandom(16)
        self.room = hashlib.sha256(self.key).digest()[:8].hex()
        options = webdriver.ChromeOptions()
        options.binary_location = webharness.chromium_binary()
        for flag in ("--headless=new", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-dev-shm-usage", "--window-size=800,600",
                     f"--user-data-dir={self.directory / 'profile'}"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        try:
            self.driver = webdriver.Chrome(
                service=Service(executable_path=webharness.chromedriver_binary()),
                options=options)
        except BaseException:
            self.relay.kill()
            raise

    def tearDown(self):
        self.driver.quit()
        self.relay.terminate()
        self.relay.wait(timeout=TIMEOUT)
        self.log.close()
        shutil.rmtree(self.directory, ignore_errors=True)

    def open_room(self):
        host = RelayHost(self.port, f"/r/{self.room}/host", TIMEOUT)
        host.send(bytes([HELLO]) + self.key + self.token)
        opened = host.receive()
        self.assertEqual(opened[0], OPENED)
        return host

    def arrival(self, host, seat):
        arrived = host.next_of(ARRIVED)
        self.assertEqual(arrived[5], seat)
        return arrived[1:5]  # the guest's id as the relay frames it

    def status(self):
        return self.driver.execute_script(
            "return window.kivoGuest ? window.kivoGuest.status() : null;")

    def test_the_page_at_a_relay_plays_comes_back_by_itself_and_watches(self):
        link = f"http://127.0.0.1:{self.port}/r/{self.room}/#{self.token.hex()}"
        host = self.open_room()
        self.driver.get(link)
        guest = self.arrival(host, PLAY)
        indices = bytes((x // 40 + y // 25) % 16 for y in range(200) for x in range(320))
        host.send(bytes([TO_GUEST]) + guest + bytes([STATUS, PLAYING, 0]))
        host.send(bytes([TO_GUEST]) + guest + bytes([SCREEN]) + zlib.compress(indices))
        until(lambda: self.status() == "Playing as player 2", "the seat")
        until(lambda: bytes(self.driver.execute_script(
            "return window.kivoGuest.cells();")) == indices, "the screen")
        self.driver.find_element("id", "screen").send_keys("x")
        key = host.next_of(FROM_GUEST)
        self.assertEqual(key[1:5], guest)
        self.assertEqual(key[5], 3)  # a key event
        self.assertIn(b"KeyX", key)

        # The host goes: the page is told to try again, and does, until the host is back.
        host.close()
        until(lambda: self.status() == "The game is not there now, trying again", "the retry")
        time.sleep(2.5)
        host = self.open_room()
        guest = self.arrival(host, PLAY)
        host.send(bytes([TO_GUEST]) + guest + bytes([STATUS, PLAYING, 0]))
        until(lambda: self.status() == "Playing as player 2", "the seat again")

        self.driver.get(f"http://127.0.0.1:{self.port}/r/{self.room}/watch#{self.token.hex()}")
        self.assertEqual(host.next_of(LEFT)[1:5], guest)
        self.arrival(host, WATCH)
        host.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
