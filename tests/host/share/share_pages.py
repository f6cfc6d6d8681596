"""What the tests of the guest page against a shared game have in common: the game's directory
and its screens run on their own, bounded waits, headless Chromium (Firefox through its own
WebDriver BiDi), an X server of its own for the window host, and the window host's game as a guest
page's test sees it (its title, its F12 screenshot, the page's cells)."""
import json
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "web"))
import webharness  # noqa: E402 - found through the line above
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

import firefox_bidi  # noqa: E402 - beside this file

TIMEOUT = 20.0


def game_directory(data_dir):
    """A fresh directory holding the shipped files."""
    directory = pathlib.Path(tempfile.mkdtemp(prefix="kivo-guest-"))
    for shipped in data_dir.iterdir():
        (directory / shipped.name).write_bytes(shipped.read_bytes())
    return directory


def headless_environment(**settings):
    environment = {k: v for k, v in os.environ.items() if not k.startswith("KIVO_")}
    environment.update(KIVO_HOST="headless", **settings)
    return environment


def screen_after(game, data_dir, script):
    """The screen a run of the game on its own, without a share, ends on after the key script."""
    directory = game_directory(data_dir)
    try:
        (directory / "keys").write_text(script, encoding="ascii")
        subprocess.run([game], cwd=directory,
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

    KEYS = {"ArrowDown": Keys.ARROW_DOWN, "Escape": Keys.ESCAPE, "Enter": Keys.ENTER}

    def __init__(self, directory, flags=()):
        options = webdriver.ChromeOptions()
        options.binary_location = webharness.chromium_binary()
        for flag in (*flags, "--headless=new", "--disable-gpu", "--no-first-run",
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


def open_page(browser, directory):
    if browser == "firefox":
        return firefox_bidi.Firefox(directory, TIMEOUT)
    return ChromiumPage(directory)


# A NORMAL round with player 2 at the guest's: one round, walls on, player 2 HUMAN, colours 76 and
# 54, the shipped delay (10 ms a step), no dots.
GUEST_ROUND_SETTINGS = b"1,1,76,54,0,1,1000,0,0,0\r\n"
PLAYER1, PLAYER2, START_ROW = 76, 54, 72


def columns_above_start_row(cells, colour):
    """The columns of the playfield's pixels in this colour above the start row."""
    return {i % webharness.WIDTH for i in range(webharness.WIDTH, START_ROW * webharness.WIDTH)
            if cells[i] == colour}


def race_shown(cells):
    """The field's outline and player 1's start barrier."""
    return cells[0] == 1 and cells[START_ROW * webharness.WIDTH + 10] == 8


class Xvfb:
    """An X server on a display number it picks itself; servers started at once can pick the
    same one, so a second try picks another."""

    def __init__(self):
        self.process = None
        for _ in range(5):
            read, write = os.pipe()
            process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten",
                 "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
            os.close(write)
            number = b""
            deadline = time.monotonic() + TIMEOUT
            os.set_blocking(read, False)
            while time.monotonic() < deadline and not number.endswith(b"\n"):
                try:
                    chunk = os.read(read, 16)
                except BlockingIOError:
                    chunk = None
                if chunk == b"" or process.poll() is not None:
                    break
                number += chunk or b""
                time.sleep(0.02)
            os.close(read)
            if number.strip():
                self.process, self.display = process, ":" + number.decode().strip()
                return
            process.kill()
            process.wait(timeout=TIMEOUT)
        raise AssertionError("Xvfb did not start")

    def stop(self):
        stop_process(self.process)


def stop_process(process):
    """Asks the process to end, and ends it if it does not in time."""
    process.terminate()
    try:
        process.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=TIMEOUT)


def window_environment(display, share):
    """The window host's environment in the X server, muted, shared as KIVO_SHARE says."""
    environment = {k: v for k, v in os.environ.items()
                   if not k.startswith("KIVO_") and k not in ("WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    environment.update(DISPLAY=display, KIVO_HOST="window", KIVO_MUTE="1", KIVO_SHARE=share,
                       SDL_AUDIODRIVER="dummy")
    return environment


class WindowHostPage:
    """For a test case with a game on the window host (self.game, self.environment,
    self.directory, self.window) and a guest page (self.browser)."""

    def page(self, call):
        return self.browser.evaluate(f"window.kivoGuest && window.kivoGuest.{call}")

    def cells(self):
        return bytes(self.page("cells()") or b"")

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=self.environment, capture_output=True,
                              text=True, timeout=TIMEOUT, check=False).stdout.strip()

    def end_window_run(self):
        """Closes the page and the game (either may be None), then the X server and the
        directory."""
        if self.browser is not None:
            self.browser.quit()
        if self.game is not None:
            if self.game.poll() is None:
                self.game.kill()
            self.game.wait(timeout=TIMEOUT)
        self.xvfb.stop()
        shutil.rmtree(self.directory, ignore_errors=True)

    def find_window(self):
        return until(lambda: self.xdotool("search", "--onlyvisible", "--pid",
                                          str(self.game.pid)).split("\n")[0], "the game's window")

    def title(self):
        return self.xdotool("getwindowname", self.window)

    def screenshot(self):
        """The game's screen as its F12 writes it, the palette indices."""
        before = set(self.directory.glob("kivo-*.png"))
        self.xdotool("windowfocus", "--sync", self.window)
        self.xdotool("key", "F12")
        written = until(lambda: sorted(set(self.directory.glob("kivo-*.png")) - before),
                        "the game's screenshot")
        return until(lambda: self._read(written[0]), "a whole screenshot")

    @staticmethod
    def _read(path):
        try:
            return webharness.read_palette_png(path)
        except (ValueError, OSError, zlib.error, struct.error):
            return None
