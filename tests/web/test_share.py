"""The game page shared through a relay: "Play with a friend" on the page, the relay (the tests'
own, fake_relay.py, which speaks the host's side of the relay protocol), and the share's guest
page in a second window of the same Chromium. The guest's picture is the page's, the guest's keys
work the page's game as the same keys on the headless host do, Copy gives the link, the relay's
loss or nonsense costs a reconnect to the same room and links, Stop sharing closes the room, and
a page with no relay says how to give it one."""

import base64
import hashlib
import pathlib
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import webharness as web
import web_site
from fake_relay import FakeRelay, guest_page_files
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

SERVER = None
RELAY = None
GUEST_FILES = web.NATIVE / "host" / "share" / "generated" / "guest_page_files.cpp"
KIVO_RELAY = web.NATIVE / "host" / "share" / "relay" / "kivo-relay"
LISTENING = re.compile(r"listening on port (\d+)")
LINK = re.compile(r"^(http://127\.0\.0\.1:\d+)/r/([0-9a-f]{16})/(watch)?#([0-9a-f]{32})$")

# The guest page's picture as RGB, from its cells and the palette it colours them with.
GUEST_FRAME_JS = """
if (!window.kivoGuest) return null;
const cells = window.kivoGuest.cells(), palette = kivoTables.palette;
const rgb = new Uint8Array(cells.length * 3);
cells.forEach((cell, i) => { rgb.set(palette.slice(3 * cell, 3 * cell + 3), 3 * i); });
let text = '';
for (let i = 0; i < rgb.length; i += 8192)
  text += String.fromCharCode.apply(null, rgb.subarray(i, i + 8192));
return btoa(text);
"""
# Stands in for a browser that gives the page no clipboard.
NO_CLIPBOARD_JS = """
Object.defineProperty(navigator, 'clipboard', {value: {
  writeText: () => Promise.reject(new DOMException('no clipboard here', 'NotAllowedError'))}});
"""


# A NORMAL round with player 2 at the guest's: one round, walls on, player 2 HUMAN, colours 76 and
# 54, the shipped delay (10 ms a step), no dots.
GUEST_ROUND_SETTINGS = b"1,1,76,54,0,1,1000,0,0,0\r\n"
PLAYER1, PLAYER2, START_ROW = 76, 54, 72


def columns_above_start_row(cells, colour):
    """The columns of the playfield's pixels in this colour above the start row."""
    return {i % web.WIDTH for i in range(web.WIDTH, START_ROW * web.WIDTH) if cells[i] == colour}


def race_shown(cells):
    """The field's outline and player 1's start barrier."""
    return cells[0] == 1 and cells[START_ROW * web.WIDTH + 10] == 8


def setUpModule():
    global SERVER, RELAY
    SERVER = web.SiteServer()
    RELAY = FakeRelay(guest_page_files(GUEST_FILES))


def tearDownModule():
    SERVER.close()
    RELAY.close()


class KivoRelay:
    """kivo-relay of the native build on a port of 127.0.0.1, its log lines kept."""

    def __init__(self, port=0):
        self.lines = []
        self.lock = threading.Lock()
        self.process = subprocess.Popen([str(KIVO_RELAY), f"127.0.0.1:{port}"],
                                        stderr=subprocess.PIPE, text=True)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        self.port = None
        deadline = time.monotonic() + web.LOAD_TIMEOUT
        while self.port is None and time.monotonic() < deadline:
            found = [LISTENING.search(line) for line in self.log()]
            self.port = next((int(match.group(1)) for match in found if match), None)
            time.sleep(web.POLL_SECONDS)
        if self.port is None:
            self.stop()
            raise AssertionError(f"kivo-relay did not say where it listens: {self.log()}")

    def read(self):
        for line in self.process.stderr:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def log(self):
        with self.lock:
            return list(self.lines)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=web.STEP_TIMEOUT)
        self.reader.join(web.STEP_TIMEOUT)


class SharedPage:
    """The game page in a fresh profile and what the tests do with its share; a mixin of
    unittest.TestCase."""

    def setUp(self):
        self.browser = web.Browser(SERVER, self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.browser.close)
        self.host_window = None

    def text(self, element_id):
        return self.browser.js(f"return document.getElementById('{element_id}').textContent;")

    def value(self, element_id):
        return self.browser.js(f"return document.getElementById('{element_id}').value;")

    def shown(self, element_id):
        return self.browser.driver.find_element(By.ID, element_id).is_displayed()

    def status_becomes(self, text):
        self.browser.wait_for(lambda: self.text("share-status") == text,
                              f"the share's status {text!r} (it says {self.text('share-status')!r})")

    def start_sharing(self, page=None, load=True):
        """Loads the game page on the relay (or takes the one loaded) and presses "Play with a
        friend"; the play and watch links once the room is open."""
        if load:
            self.browser.load(page or f"kivo.html?relay={RELAY.url}")
        self.host_window = self.browser.current_window()
        self.browser.driver.find_element(By.ID, "share-start").click()
        self.status_becomes("waiting for a friend")
        return self.value("share-play-link"), self.value("share-watch-link")

    def open_guest(self, link):
        self.browser.driver.switch_to.new_window("window")
        self.browser.driver.get(link)
        guest = self.browser.current_window()
        self.browser.switch_to(self.host_window)
        return guest

    def guest_says(self, guest, text):
        self.browser.switch_to(guest)
        try:
            self.browser.wait_for(
                lambda: self.browser.js("return window.kivoGuest && window.kivoGuest.status();")
                == text, f"the guest page saying {text!r}")
        finally:
            self.browser.switch_to(self.host_window)

    def type_on_guest(self, guest, key):
        self.browser.switch_to(guest)
        ActionChains(self.browser.driver).send_keys(key).perform()
        self.browser.switch_to(self.host_window)

    def guest_cells(self, guest):
        self.browser.switch_to(guest)
        try:
            return self.browser.js("return window.kivoGuest && window.kivoGuest.cells();")
        finally:
            self.browser.switch_to(self.host_window)

    def guest_frame(self, guest):
        self.browser.switch_to(guest)
        try:
            encoded = self.browser.js(GUEST_FRAME_JS)
        finally:
            self.browser.switch_to(self.host_window)
        return None if encoded is None else base64.b64decode(encoded)

    def guest_shows_the_host(self, guest, what):
        """Waits until the guest's picture is the host page's, pixel for pixel."""
        self.browser.wait_for(lambda: self.guest_frame(guest) == self.browser.frame(),
                              f"the guest's picture equal to the page's: {what}")

    def a_friend_plays(self, relay, room_closed):
        """The page shared through the relay: a guest plays from the play link, its picture the
        page's and its keys the game's, a watcher watches, and Stop sharing closes the room
        (room_closed tells when the relay has closed it). The play and the watch link."""
        reference = web.run_headless("kivo", "share.keys", web.shipped_files(), "share")
        play, watch = self.start_sharing(f"kivo.html?relay={relay.url}")
        # The keys are the game's again once the room is open.
        self.assertEqual(self.browser.js("return document.activeElement.id;"), "screen")
        guest = self.open_guest(play)
        self.guest_says(guest, "Playing as player 2")
        self.status_becomes("a friend plays")
        self.browser.compare(reference.shot("title.png"), "the page's title")
        self.guest_shows_the_host(guest, "the title")

        # The guest's keys, typed on its page, are the game's: the main menu, then Begin marked.
        for key, shot in (("x", "menu.png"), (web.SELENIUM_KEYS["Down"], "menu-begin.png")):
            self.type_on_guest(guest, key)
            self.browser.wait_for(lambda shot=shot: self.browser.frame()
                                  == reference.shot(shot).rgb(), f"the page showing {shot}")
            self.guest_shows_the_host(guest, shot)

        watcher = self.open_guest(watch)
        self.browser.switch_to(watcher)
        self.browser.wait_for(lambda: self.browser.js(
            "return window.kivoGuest && window.kivoGuest.pictures() > 0;"), "the watcher's picture")
        self.browser.switch_to(self.host_window)
        self.status_becomes("a friend plays, 1 watching")

        # Stop sharing closes the room: the relay loses its host, which closes the guests.
        self.browser.driver.find_element(By.ID, "share-stop").click()
        self.browser.wait_for(room_closed, "the room closed at the relay")
        self.assertFalse(self.shown("share-panel"))
        self.assertTrue(self.shown("share-start"))
        self.guest_says(guest, "The game is not there now, trying again")
        return play, watch


class ShareTest(SharedPage, unittest.TestCase):
    """Through the tests' own relay."""

    def test_a_friend_plays_the_page_s_game_through_the_relay(self):
        play, watch = self.a_friend_plays(RELAY, lambda: not RELAY.state()["host"])
        # The room is the first 8 bytes of SHA-256 of the host key the page said hello with, the
        # links carry the token it gave: worked out here from the relay's side.
        host_key, token = RELAY.state()["hellos"][-1]
        room = hashlib.sha256(bytes.fromhex(host_key)).hexdigest()[:16]
        self.assertEqual(play, f"{RELAY.url}/r/{room}/#{token}")
        self.assertEqual(watch, f"{RELAY.url}/r/{room}/watch#{token}")
        self.assertEqual(RELAY.state()["host_paths"][-1], f"/r/{room}/host")

    def test_the_guest_steers_player_2_in_a_race(self):
        folder = pathlib.Path(tempfile.mkdtemp(dir=web.ARTEFACTS))
        (folder / "kivo.cfg").write_bytes(GUEST_ROUND_SETTINGS)
        self.browser.load(f"kivo.html?relay={RELAY.url}")
        self.browser.restart_with_upload(folder / "kivo.cfg")
        play, _ = self.start_sharing(load=False)
        guest = self.open_guest(play)
        self.guest_says(guest, "Playing as player 2")
        # The menus from the guest's keys, each taken before the next: x, Down to Begin, Enter.
        for key in ("x", web.SELENIUM_KEYS["Down"]):
            before = self.browser.frame()
            self.type_on_guest(guest, key)
            self.browser.wait_for(lambda before=before: self.browser.frame() != before,
                                  "the game taking the guest's key")
            self.browser.wait_idle("the game taking the guest's key")
        self.type_on_guest(guest, web.SELENIUM_KEYS["Enter"])
        # Player 2 clear of its start barrier, which a turn on its first move would run into.
        start_row = slice(START_ROW * web.WIDTH, (START_ROW + 1) * web.WIDTH)
        self.browser.wait_for(lambda: (cells := self.guest_cells(guest)) and race_shown(cells)
                              and cells[start_row].count(PLAYER2) >= 3, "the race under way")
        # The guest's w turns player 2 up and its a then left (the share reads them as player
        # 2's arrows in a race); player 1, whose keys they are at the page, goes straight on.
        self.type_on_guest(guest, "w")
        self.browser.wait_for(
            lambda: len(columns_above_start_row(self.guest_cells(guest), PLAYER2)) >= 1,
            "player 2 turning up")
        self.type_on_guest(guest, "a")
        self.browser.wait_for(
            lambda: len(columns_above_start_row(self.guest_cells(guest), PLAYER2)) >= 2,
            "player 2 turning left")
        cells = self.guest_cells(guest)
        self.assertTrue(race_shown(cells))
        self.assertFalse(columns_above_start_row(cells, PLAYER1))
        self.guest_shows_the_host(guest, "the race")

    def test_copy_puts_a_link_on_the_clipboard_or_selects_it(self):
        play, watch = self.start_sharing()
        self.browser.driver.execute_cdp_cmd("Browser.grantPermissions", {
            "origin": SERVER.url("").rstrip("/"),
            "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        self.browser.driver.find_element(By.ID, "share-copy-play").click()
        self.browser.wait_for(lambda: self.text("share-copy-play") == "Copied", "Copied")
        self.assertEqual(self.browser.driver.execute_async_script(
            "navigator.clipboard.readText().then(arguments[0], () => arguments[0](null));"), play)
        # The keys are the game's again once the link is copied.
        self.assertEqual(self.browser.js("return document.activeElement.id;"), "screen")

        self.browser.js(NO_CLIPBOARD_JS)
        self.browser.driver.find_element(By.ID, "share-copy-watch").click()
        self.browser.wait_for(lambda: self.browser.js(
            "const a = document.activeElement;"
            "return a.id === 'share-watch-link' && a.selectionStart === 0 &&"
            " a.selectionEnd === a.value.length && a.value.length > 0;"),
            "the watch link selected for a copy of the player's own")
        self.assertEqual(self.value("share-watch-link"), watch)

    def test_a_lost_or_lying_relay_costs_a_reconnect_to_the_same_room(self):
        play, watch = self.start_sharing()
        hellos = len(RELAY.state()["hellos"])
        for what, misbehave in (("an unknown message", lambda: RELAY.send_host(b"\x63\0\0\0\0")),
                                ("a guest never announced", lambda: RELAY.send_host(
                                    bytes([6, 9, 9, 9, 9]))),
                                ("the connection cut", RELAY.cut_host)):
            with self.subTest(what):
                misbehave()
                self.status_becomes("relay lost, trying again")
                self.status_becomes("waiting for a friend")
                state = RELAY.state()
                self.assertEqual(len(state["hellos"]), hellos + 1)
                self.assertEqual(state["hellos"][-1], state["hellos"][hellos - 1])
                hellos += 1
                self.assertEqual((self.value("share-play-link"), self.value("share-watch-link")),
                                 (play, watch))
        guest = self.open_guest(play)
        self.guest_says(guest, "Playing as player 2")
        self.guest_shows_the_host(guest, "the title after the reconnects")

    def test_without_a_relay_the_page_says_how_to_give_one(self):
        self.browser.load("kivo.html")
        before = len(RELAY.state()["host_paths"])
        self.browser.driver.find_element(By.ID, "share-start").click()
        self.browser.wait_for(lambda: "Sharing needs a relay" in self.text("share-status"),
                              "the page saying sharing needs a relay")
        self.assertIn("?relay=", self.text("share-status"))
        self.assertFalse(self.shown("share-play-link"))
        self.assertEqual(len(RELAY.state()["host_paths"]), before)
        # The editor's page shares nothing.
        self.browser.load("kivomake.html")
        self.assertEqual(self.browser.driver.find_elements(By.ID, "share-start"), [])

    def test_the_relay_served_beside_the_site_is_found_in_relay_json(self):
        site = pathlib.Path(tempfile.mkdtemp(prefix="kivo-site-"))
        self.addCleanup(shutil.rmtree, site, ignore_errors=True)
        shutil.copytree(web.SITE, site, dirs_exist_ok=True)
        web_site.relay(site, "--port", str(RELAY.port))
        server = web.SiteServer(site)
        self.addCleanup(server.close)
        self.browser.server = server
        play, _ = self.start_sharing("kivo.html")
        self.assertTrue(play.startswith(RELAY.url + "/r/"), play)


class KivoRelayTest(SharedPage, unittest.TestCase):
    """The page's room at kivo-relay itself."""

    def relay_says(self, relay, line):
        self.browser.wait_for(lambda: line in relay.log(), f"kivo-relay saying {line!r}")

    def test_a_friend_plays_the_page_s_game_through_kivo_relay(self):
        relay = KivoRelay()
        self.addCleanup(relay.stop)
        self.a_friend_plays(relay, lambda: any(" closed, rooms now 0" in line
                                               for line in relay.log()))

    def test_the_room_opens_at_kivo_relay_and_again_after_it_restarts(self):
        relay = KivoRelay()
        self.addCleanup(lambda: relay.process.poll() is None and relay.stop())
        play, watch = self.start_sharing(f"kivo.html?relay={relay.url}")
        room = LINK.match(play).group(2)
        self.relay_says(relay, f"room {room} opened, rooms now 1")
        relay.stop()
        self.status_becomes("relay lost, trying again")
        # Back on the same port: the page opens the same room, its links unchanged.
        relay = KivoRelay(relay.port)
        self.status_becomes("waiting for a friend")
        self.relay_says(relay, f"room {room} opened, rooms now 1")
        self.assertEqual((self.value("share-play-link"), self.value("share-watch-link")),
                         (play, watch))
        self.browser.driver.find_element(By.ID, "share-stop").click()
        self.relay_says(relay, f"room {room} closed, rooms now 0")


if __name__ == "__main__":
    unittest.main()
