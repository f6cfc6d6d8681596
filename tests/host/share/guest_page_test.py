#!/usr/bin/env python3
"""The guest page in a headless browser (Chromium through selenium, or Firefox through its own
WebDriver BiDi) against the game shared on the headless host, 127.0.0.1 only: a wrong token shows
its message and no picture; the player's page shows the title as a run without a share ends on
it, cell for cell and on the canvas; keys typed on the page take the game to the main menu, move
its marker (and a stand-in game controller's stick and d-pad move it back and forth) and end it,
each screen as a run on its own shows it; the page says the game has ended with its status and
shows its final screenshot.

With "window" behind the browser the game runs on the window host in an X server of its own
(Xvfb), in real time: the page's picture is the game's own screenshot (F12, typed into its window
with xdotool), the page's keys work the menus and steer player 2 in a NORMAL race (w up, a left),
leaving the page gives the window back its "Kivo - shared" title and the same link brings the
guest back to the whole screen, and the end shows on the page with its status.

Usage: guest_page_test.py chromium|firefox GAME DATA_DIR [window]
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import unittest

import share_pages  # beside this file
from share_pages import (GUEST_ROUND_SETTINGS, PLAYER1, PLAYER2, START_ROW, TIMEOUT,
                         WindowHostPage, Xvfb, columns_above_start_row, headless_environment,
                         race_shown, until, webharness)

BROWSER, GAME, DATA_DIR = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
ON_WINDOW = sys.argv[4:] == ["window"]
LINK = re.compile(r"^play  (http://127\.0\.0\.1:(\d+)/#([0-9a-f]{32}))$", re.M)


def game_directory():
    return share_pages.game_directory(DATA_DIR)


def screen_after(script):
    return share_pages.screen_after(GAME, DATA_DIR, script)


def open_page(directory):
    return share_pages.open_page(BROWSER, directory)


@unittest.skipIf(ON_WINDOW, "the headless host's test")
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


@unittest.skipUnless(ON_WINDOW, "the window host's test")
class GuestPageOnTheWindowHostTest(WindowHostPage, unittest.TestCase):
    def setUp(self):
        self.directory = game_directory()
        (self.directory / "kivo.cfg").write_bytes(GUEST_ROUND_SETTINGS)
        self.out = self.directory / "stdout"
        self.xvfb = Xvfb()
        self.environment = share_pages.window_environment(self.xvfb.display, "127.0.0.1:0")
        self.game = None
        self.browser = None
        self.window = None
        try:
            with open(self.out, "wb") as out:
                self.game = subprocess.Popen([GAME], cwd=self.directory, stdout=out,
                                             stderr=subprocess.DEVNULL, env=self.environment)
            self.browser = open_page(self.directory)
        except BaseException:
            self.tearDown()
            raise

    def tearDown(self):
        self.end_window_run()

    def test_a_guest_races_from_its_page_against_the_window_host(self):
        link = until(lambda: LINK.search(self.out.read_text()), "the printed play link")
        play, port, token = link.group(1), link.group(2), link.group(3)
        self.window = self.find_window()
        until(lambda: self.title() == "Kivo - shared", "the shared title")

        wrong = "0" * 32 if token != "0" * 32 else "1" * 32
        self.browser.get(f"http://127.0.0.1:{port}/#{wrong}")
        until(lambda: (self.page("status()") or "").startswith("The link is wrong"),
              "the wrong link's message")
        self.assertEqual(self.page("pictures()"), 0)

        self.browser.get(play)
        until(lambda: self.page("status()") == "Playing as player 2", "the seat")
        until(lambda: self.title() == "Kivo - shared, a guest plays", "the title with the guest")
        # The title, still: the page holds the game's own screen, index for index.
        title = screen_after("")
        until(lambda: self.cells() == title.indices, "the title on the page")
        self.assertEqual(self.screenshot().indices, self.cells())

        # The menus from the page's keys: x for the main menu, the down arrow to Begin, Enter.
        self.browser.type("x")
        menu = screen_after("sync\npress x\nwait 100000\n")
        until(lambda: self.cells() == menu.indices, "the main menu after the page's x")
        self.browser.type("ArrowDown")
        begin = screen_after("sync\npress x\nwait 100000\npress Down\nwait 1000\n")
        until(lambda: self.cells() == begin.indices, "the marker on Begin")
        self.browser.type("Enter")
        # Player 2 clear of its start barrier, which a turn on its first move would run into.
        start_row = slice(START_ROW * webharness.WIDTH, (START_ROW + 1) * webharness.WIDTH)
        until(lambda: race_shown(self.cells()) and self.cells()[start_row].count(PLAYER2) >= 3,
              "the race under way")

        # In the race the page's w turns player 2 up and its a then left; player 1, whose keys
        # they are at the machine, goes straight on.
        self.browser.type("w")
        until(lambda: len(columns_above_start_row(self.cells(), PLAYER2)) >= 1,
              "player 2 turning up")
        self.browser.type("a")
        until(lambda: len(columns_above_start_row(self.cells(), PLAYER2)) >= 2,
              "player 2 turning left")
        cells = self.cells()
        self.assertTrue(race_shown(cells))
        self.assertFalse(columns_above_start_row(cells, PLAYER1))
        # Esc ends the round; the title comes back.
        self.browser.type("Escape")
        until(lambda: self.cells() == title.indices, "the title after the race")

        # Leaving: the seat is free again, as the window's title says.
        self.browser.get("about:blank")
        until(lambda: self.title() == "Kivo - shared", "the title without the guest")
        # Back by the same link: the whole screen again, and the seat.
        self.browser.get(play)
        until(lambda: self.page("status()") == "Playing as player 2", "the seat again")
        until(lambda: self.title() == "Kivo - shared, a guest plays", "the title with the guest")
        until(lambda: self.cells() == title.indices, "the title on the page again")
        self.assertEqual(self.screenshot().indices, self.cells())

        # The end: the main menu's Esc, from the page.
        self.browser.type("x")
        until(lambda: self.cells() == menu.indices, "the main menu")
        self.browser.type("Escape")
        until(lambda: self.page("status()") == "The game has ended (status 0)", "the end")
        self.assertEqual(self.game.wait(timeout=TIMEOUT), 0)


if __name__ == "__main__":
    if ON_WINDOW and not (shutil.which("Xvfb") and shutil.which("xdotool")):
        print("the window host's page test needs Xvfb and xdotool (apt-get install xvfb xdotool)")
        sys.exit(77)
    unittest.main(argv=sys.argv[:1])
