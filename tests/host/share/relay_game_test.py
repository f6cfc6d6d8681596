#!/usr/bin/env python3
"""The game shared through kivo-relay, all on 127.0.0.1, with the guest page in headless Chromium.

"window": the game on the window host in an X server of its own (Xvfb), shared with
KIVO_SHARE=via:http://127.0.0.1:PORT. The page at the printed link shows the game's own F12
screenshot, its keys work the menus and steer player 2 in a race; the relay is then stopped in the
middle of the race: the window's title says the relay is lost while the race goes on (the game's
own screenshots keep moving), and once the relay is back on its port the game reconnects, the page
comes back by itself, its picture follows the race again and its keys steer player 2 again.

"tls": kivo-relay with a certificate made here for 127.0.0.1 (openssl), the game on the headless
host sharing through https: with SSL_CERT_FILE pointing at the certificate it opens its room and a
guest page plays through wss; without it, or with a certificate for another address, the game
starts but says the relay is not reachable yet, naming the certificate check.

Usage: relay_game_test.py GAME RELAY DATA_DIR window|tls
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import share_pages  # beside this file
from share_pages import (PLAYER1, PLAYER2, TIMEOUT, ChromiumPage, WindowHostPage, Xvfb,
                         columns_above_start_row, headless_environment, race_shown, until)

GAME, RELAY, DATA_DIR = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
MODE = sys.argv[4] if len(sys.argv) > 4 else ""
LISTENING = re.compile(r"listening on port (\d+)")
# A NORMAL round as the guest page tests play it, but at 100 ms a step (the slowest delay), so
# that the race outlasts the relay's restart: one round, walls on, player 2 HUMAN, colours 76 and
# 54, no dots.
SLOW_ROUND_SETTINGS = b"1,1,76,54,0,1,10000,0,0,0\r\n"


def play_link(scheme, port):
    return re.compile(rf"^play  ({scheme}://127\.0\.0\.1:{port}/r/[0-9a-f]{{16}}/#[0-9a-f]{{32}})$",
                      re.M)


class Relay:
    """kivo-relay on 127.0.0.1: on a free port the first time, on the same one when restarted."""

    def __init__(self, directory, arguments=()):
        self.directory, self.arguments, self.port, self.process = directory, arguments, 0, None
        self.start()

    def start(self):
        log = self.directory / "relay.log"
        with open(log, "wb") as out:
            self.process = subprocess.Popen([RELAY, f"127.0.0.1:{self.port}", *self.arguments],
                                            stdout=subprocess.DEVNULL, stderr=out)
        found = until(lambda: LISTENING.search(log.read_text()) or self.process.poll() is not None,
                      "the relay listening")
        if self.process.poll() is not None:
            raise AssertionError(f"the relay did not start: {log.read_text()}")
        self.port = int(found.group(1))

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            share_pages.stop_process(self.process)


@unittest.skipUnless(MODE == "window", "the window host's test")
class RelayPageOnTheWindowHostTest(WindowHostPage, unittest.TestCase):
    def setUp(self):
        self.directory = share_pages.game_directory(DATA_DIR)
        (self.directory / "kivo.cfg").write_bytes(SLOW_ROUND_SETTINGS)
        self.out = self.directory / "stdout"
        self.relay = self.game = self.browser = self.window = None
        self.xvfb = Xvfb()
        try:
            self.relay = Relay(self.directory)
            self.environment = share_pages.window_environment(
                self.xvfb.display, f"via:http://127.0.0.1:{self.relay.port}")
            with open(self.out, "wb") as out:
                self.game = subprocess.Popen([GAME], cwd=self.directory, stdout=out,
                                             stderr=subprocess.DEVNULL, env=self.environment)
            self.browser = ChromiumPage(self.directory)
        except BaseException:
            self.tearDown()
            raise

    def tearDown(self):
        try:
            self.end_window_run()
        finally:
            if self.relay is not None:
                self.relay.stop()

    def test_a_guest_races_through_the_relay_and_comes_back_after_it_restarts(self):
        link = until(lambda: play_link("http", self.relay.port).search(self.out.read_text()),
                     "the printed play link")
        self.window = self.find_window()
        until(lambda: self.title() == "Kivo - shared", "the shared title")

        self.browser.get(link.group(1))
        until(lambda: self.page("status()") == "Playing as player 2", "the seat")
        until(lambda: self.title() == "Kivo - shared, a guest plays", "the title with the guest")
        title = share_pages.screen_after(GAME, DATA_DIR, "")
        until(lambda: self.cells() == title.indices, "the title on the page")
        self.assertEqual(self.screenshot().indices, self.cells())

        # The page's keys through the relay: x for the main menu, the down arrow to Begin, Enter.
        self.browser.type("x")
        menu = share_pages.screen_after(GAME, DATA_DIR, "sync\npress x\nwait 100000\n")
        until(lambda: self.cells() == menu.indices, "the main menu after the page's x")
        self.browser.type("ArrowDown")
        begin = share_pages.screen_after(GAME, DATA_DIR,
                                         "sync\npress x\nwait 100000\npress Down\nwait 1000\n")
        until(lambda: self.cells() == begin.indices, "the marker on Begin")
        self.browser.type("Enter")
        until(lambda: race_shown(self.cells()), "the race on the page")

        # The relay goes away in the middle of the race. The game does not notice: its own
        # screen goes on moving, player 1's trail growing, while its title says the relay is lost.
        self.relay.stop()
        until(lambda: self.title() == "Kivo - relay lost, trying again", "the relay lost title")
        before = self.screenshot().indices
        time.sleep(0.5)
        during = self.screenshot().indices
        self.assertTrue(race_shown(before) and race_shown(during))
        self.assertGreater(during.count(PLAYER1), before.count(PLAYER1))

        # Back on its port: the game reconnects to the same room, the page comes back by itself
        # to the seat and follows the race, which went on meanwhile.
        self.relay.start()
        until(lambda: self.title() == "Kivo - shared, a guest plays", "the guest back")
        until(lambda: self.page("status()") == "Playing as player 2", "the seat again")
        until(lambda: race_shown(self.cells()) and
              self.cells().count(PLAYER1) > during.count(PLAYER1), "the race going on, on the page")
        # The page's w still turns player 2 up; player 1, whose key it is at the machine, goes on.
        self.browser.type("w")
        until(lambda: columns_above_start_row(self.cells(), PLAYER2), "player 2 turning up")
        self.assertFalse(columns_above_start_row(self.cells(), PLAYER1))

        # Esc ends the round, the main menu's Esc the game: the page says so.
        self.browser.type("Escape")
        until(lambda: self.cells() == title.indices, "the title after the race")
        self.browser.type("x")
        until(lambda: self.cells() == menu.indices, "the main menu")
        self.browser.type("Escape")
        until(lambda: self.page("status()") == "The game has ended (status 0)", "the end")
        self.assertEqual(self.game.wait(timeout=TIMEOUT), 0)


def make_certificate(directory, name, address):
    """A self-signed certificate and its key for the address, made by openssl."""
    certificate, key = directory / f"{name}.pem", directory / f"{name}.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", str(key), "-out",
                    str(certificate), "-days", "2", "-subj", "/CN=kivo relay test",
                    "-addext", f"subjectAltName=IP:{address}"],
                   check=True, capture_output=True, timeout=TIMEOUT)
    return certificate, key


@unittest.skipUnless(MODE == "tls", "the TLS test")
class RelayOverTlsTest(unittest.TestCase):
    def setUp(self):
        self.directory = pathlib.Path(tempfile.mkdtemp(prefix="kivo-relay-tls-"))
        self.certificate, key = make_certificate(self.directory, "relay", "127.0.0.1")
        self.relay = Relay(self.directory, ("--cert", str(self.certificate), "--key", str(key)))
        self.url = f"https://127.0.0.1:{self.relay.port}"

    def tearDown(self):
        self.relay.stop()
        shutil.rmtree(self.directory, ignore_errors=True)

    def start_game(self, **settings):
        """The game on the headless host sharing through the relay; it reads its key script from
        the pipe it returns once the links are out."""
        game_dir = share_pages.game_directory(DATA_DIR)
        pipe = game_dir / "keys"
        os.mkfifo(pipe)
        environment = {k: v for k, v in headless_environment(
            KIVO_SHARE=f"via:{self.url}", KIVO_KEYS=str(pipe)).items() if k != "SSL_CERT_FILE"}
        environment.update(settings)
        with open(game_dir / "stdout", "wb") as out, open(game_dir / "stderr", "wb") as err:
            game = subprocess.Popen([GAME], cwd=game_dir, stdout=out, stderr=err, env=environment)
        self.addCleanup(shutil.rmtree, game_dir, ignore_errors=True)
        self.addCleanup(self.end, game)
        return game, game_dir, pipe

    @staticmethod
    def end(game):
        if game.poll() is None:
            game.kill()
        game.wait(timeout=TIMEOUT)

    @staticmethod
    def write_script(pipe, keys):
        """The key script, once the game has opened the pipe (never waiting unbounded for it)."""
        def opened():
            try:
                return os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                return None
        descriptor = until(opened, "the game reading its key script")
        os.set_blocking(descriptor, True)
        with os.fdopen(descriptor, "w", encoding="ascii") as script:
            script.write(keys)

    def test_the_game_shares_through_wss_checking_the_relays_certificate(self):
        game, game_dir, pipe = self.start_game(SSL_CERT_FILE=str(self.certificate))
        link = until(lambda: play_link("https", self.relay.port).search(
            (game_dir / "stdout").read_text()), "the printed play link")
        self.assertIn(" opened, rooms now 1", (self.directory / "relay.log").read_text())
        self.assertNotIn("not reachable", (game_dir / "stderr").read_text())
        # The guest's browser takes the test's certificate as it is; the game's side checked it.
        browser = ChromiumPage(game_dir, flags=("--ignore-certificate-errors",))
        self.addCleanup(browser.quit)
        browser.get(link.group(1))
        page = lambda call: browser.evaluate(f"window.kivoGuest && window.kivoGuest.{call}")
        until(lambda: page("status()") == "Playing as player 2", "the seat over wss")
        # The headless run goes on while the guest plays, its own script done.
        self.write_script(pipe, "# the guest types\n")
        title = share_pages.screen_after(GAME, DATA_DIR, "")
        until(lambda: bytes(page("cells()") or b"") == title.indices, "the title over wss")
        browser.type("x")
        browser.type("Escape")
        until(lambda: page("status()") == "The game has ended (status 0)", "the end")
        self.assertEqual(game.wait(timeout=TIMEOUT), 0)

    def test_a_certificate_not_trusted_or_for_another_address_leaves_the_relay_unreachable(self):
        other, _ = make_certificate(self.directory, "other", "127.0.0.2")
        for what, settings in (("no trust", {}),
                               ("another address", {"SSL_CERT_FILE": str(other)})):
            with self.subTest(what):
                game, game_dir, pipe = self.start_game(**settings)
                self.write_script(pipe, "sync\npress Esc\n")
                game.wait(timeout=TIMEOUT)
                self.assertRegex((game_dir / "stdout").read_text(), play_link("https",
                                                                              self.relay.port))
                said = (game_dir / "stderr").read_text()
                self.assertIn("is not reachable yet", said)
                self.assertIn("certificate verify failed", said)


if __name__ == "__main__":
    if MODE == "window" and not (shutil.which("Xvfb") and shutil.which("xdotool")):
        print("the window host's relay test needs Xvfb and xdotool (apt-get install xvfb xdotool)")
        sys.exit(77)
    unittest.main(argv=sys.argv[:1])
