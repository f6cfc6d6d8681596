#!/usr/bin/env python3
"""The guest page in a headless browser (Chromium through selenium, or Firefox through its own
WebDriver BiDi) against the game shared on the headless host, 127.0.0.1 only: a wrong token shows
its message and no picture; the player's page shows the title as a run without a share ends on
it, cell for cell and on the canvas; keys typed on the page take the game to the main menu, move
its marker (and a stand-in game controller's stick and d-pad move it back and forth) and end it,
each screen as a run on its own shows it; the page says the game has ended with its status and
shows its final screenshot.

Usage: guest_page_test.py chromium|firefox GAME DATA_DIR
"""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "web"))
import webharness  # noqa: E402 - found through the line above
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

import firefox_bidi  # noqa: E402 - beside this file

BROWSER, GAME, DATA_DIR = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
TIMEOUT = 20.0
LINK = re.compile(r"^play  (http://127\.0\.0\.1:(\d+)/#([0-9a-f]{32}))$", re.M)


def game_directory():
    directory = pathlib.Path(tempfile.mkdtemp(prefix="kivo-guest-"))
    for shipped in DATA_DIR.iterdir():
        (directory / shipped.name).write_bytes(shipped.read_bytes())
    return directory


def headless_environment(**settings):
    environment = {k: v for k, v in os.environ.items() if not k.startswith("KIVO_")}
    environment.update(KIVO_HOST="headless", **settings)
    return environment


def screen_after(script):
    """The screen a run of the game on its own, without a share, ends on after the key script."""
    directory = game_directory()
    try:
        (directory / "keys").write_text(script, encoding="ascii")
        subprocess.run([GAME], cwd=directory,
                       env=headless_environment(KIVO_KEYS="keys", KIVO_SHOT="end.png"),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT,
                       check=False)
        return webharness.read_palette_png(directory / "end.png")
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def until(condition, what):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")


class ChromiumPage:
    """Headless Chromium through chromedriver, as the browser host's tests drive it."""

    KEYS = {"ArrowDown": Keys.ARROW_DOWN, "Escape": Keys.ESCAPE}

    def __init__(self, directory):
        options = webdriver.ChromeOptions()
        options.binary_location = webharness.chromium_binary()
        for flag in ("--headless=new", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-dev-shm-usage", "--window-size=800,600",
                     f"--user-data-dir={directory / 'profile'}"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.driver = webdriver.Chrome(
            service=Service(executable_path=webharness.chromedriver_binary()), options=options)

    def get(self, url):
        self.driver.get(url)

    def evaluate(self, expression):
        value = self.driver.execute_script(f"return JSON.stringify({expression});")
        return None if value is None else json.loads(value)

    def type(self, key):
        self.driver.find_element("id", "screen").send_keys(self.KEYS.get(key, key))

    def add_script_before_pages(self, source):
        """Runs the script in every page loaded from now on, before the page's own."""
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": source})

    def run(self, statements):
        self.driver.execute_script(statements)

    def quit(self):
        self.driver.quit()


def open_page(directory):
    if BROWSER == "firefox":
        return firefox_bidi.Firefox(directory, TIMEOUT)
    return ChromiumPage(directory)


class GuestPageTest(unittest.TestCase):
    def setUp(self):
        self.directory = game_directory()
        self.pipe = self.directory / "keys"
        os.mkfifo(self.pipe)
        self.out = self.directory / "stdout"
        with open(self.out, "wb") as out:
            # The game waits for its key script in the pipe once its share listens.
            self.game = subprocess.Popen(
                [GAME], cwd=self.directory, stdout=out, stderr=subprocess.DEVNULL,
                env=headless_environment(KIVO_SHARE="127.0.0.1:0", KIVO_KEYS=str(self.pipe),
                                         KIVO_SHOT=str(self.directory / "last.png")))
        self.browser = None
        try:
            self.browser = open_page(self.directory)
            # Stand-in game controllers (window.kivoTestPads), there before the page's own
            # scripts.
            self.browser.add_script_before_pages(webharness.GAMEPADS_JS)
        except BaseException:
            if self.browser is not None:
                self.browser.quit()
            self.game.kill()
            self.game.wait(timeout=TIMEOUT)
            raise

    def tearDown(self):
        self.browser.quit()
        if self.game.poll() is None:
            self.game.kill()
        self.game.wait(timeout=TIMEOUT)
        # The browser's profile is most of it.
        shutil.rmtree(self.directory, ignore_errors=True)

    def page(self, call):
        return self.browser.evaluate(f"window.kivoGuest && window.kivoGuest.{call}")

    def canvas_centre(self):
        """The colour at the middle of the page's canvas."""
        return self.browser.evaluate(
            "(function () { const c = document.getElementById('screen');"
            "const d = c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data;"
            "return [d[0], d[1], d[2]]; })()")

    def test_a_guest_plays_the_shared_game_from_its_page(self):
        link = until(lambda: LINK.search(self.out.read_text()), "the printed play link")
        play, port, token = link.group(1), link.group(2), link.group(3)

        wrong = "0" * 32 if token != "0" * 32 else "1" * 32
        self.browser.get(f"http://127.0.0.1:{port}/#{wrong}")
        until(lambda: (self.page("status()") or "").startswith("The link is wrong"),
              "the wrong link's message")
        self.assertEqual(self.page("pictures()"), 0)

        self.browser.get(play)
        until(lambda: self.page("status()") == "Playing as player 2", "the seat")
        with open(self.pipe, "w", encoding="ascii") as script:
            script.write("# the guest types\n")

        title = screen_after("")
        menu = screen_after("sync\npress x\nwait 100000\n")
        marker_down = screen_after("sync\npress x\nwait 100000\npress Down\nwait 1000\n")
        self.assertNotEqual(title.indices, menu.indices)
        self.assertNotEqual(menu.indices, marker_down.indices)

        def showing(picture, what):
            until(lambda: bytes(self.page("cells()")) == picture.indices, what)

        showing(title, "the title on the page")
        # The page draws what it holds: the title's middle cell in the palette's colour.
        middle = title.indices[(webharness.HEIGHT // 2) * webharness.WIDTH + webharness.WIDTH // 2]
        self.assertEqual(self.canvas_centre(), list(title.palette[middle]))

        # Real key events on the page, read by the browser host's key rules: a letter, an arrow,
        # Esc.
        self.browser.type("x")
        showing(menu, "the main menu after the page's x")
        self.browser.type("ArrowDown")
        showing(marker_down, "the marker moved by the page's down arrow")
        # A game controller plugged in: its stick up and back, then its d-pad down.
        self.browser.run("kivoTestPads.plug(0); kivoTestPads.axis(0, 1, -1);")
        showing(menu, "the marker moved back by a controller's stick")
        self.browser.run("kivoTestPads.axis(0, 1, 0); kivoTestPads.button(0, 13, true);")
        showing(marker_down, "the marker moved by a controller's d-pad")
        self.browser.type("Escape")
        until(lambda: self.page("status()") == "The game has ended (status 0)", "the end")
        self.assertEqual(self.game.wait(timeout=TIMEOUT), 0)
        last = webharness.read_palette_png(self.directory / "last.png")
        self.assertEqual(bytes(self.page("cells()")), last.indices)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
