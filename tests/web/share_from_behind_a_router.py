#!/usr/bin/env python3
"""The browser game's side of the home routers test (tests/host/share/home_routers_test.sh),
run inside home A's network namespace: headless Chromium opens the game page from the site on
the made internet, gives the game the settings (a match with player 2 HUMAN), presses "Play with a
friend" (the relay named by the site's relay.json), writes the play link to a file and keeps the
page open until its game ends, SECONDS pass, or a TERM tells it to stop.

    share_from_behind_a_router.py SITE_URL SETTINGS LINK_FILE SECONDS

Exits with status 0 once the game has ended with status 0; says how it ended on stdout.
"""

import os
import pathlib
import signal
import sys
import time

import webharness as web
from test_share import SharedPage


class RemoteSite:
    """The site as another machine serves it, where Browser.load looks for its pages."""

    def __init__(self, base):
        self.base = base.rstrip("/")

    def url(self, page):
        return f"{self.base}/{page}"


class RouterHome(SharedPage):
    """The share's page helpers for a browser of its own, outside a test case."""

    def __init__(self, browser):
        self.browser = browser
        self.host_window = None


def write_link(path, link):
    """Writes the link whole: the test reads the file as soon as it is there."""
    part = path.with_name(path.name + ".part")
    part.write_text(link + "\n")
    os.replace(part, path)


def wait_for_the_end(browser, seconds):
    """The game's exit status once its page says it has ended, or None when seconds pass."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        state = browser.state() or {}
        if state.get("ended"):
            return state.get("status")
        time.sleep(0.1)
    return None


def main(site_url, settings, link_file, seconds):
    started = time.monotonic()
    # A TERM from the test's clean-up ends the browser as an error would, through the finally.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("share_from_behind_a_router: told to stop"))
    browser = web.Browser(RemoteSite(site_url), "share_from_behind_a_router")
    try:
        browser.load("kivo.html")
        browser.restart_with_upload(pathlib.Path(settings))
        play, _ = RouterHome(browser).start_sharing(load=False)
        write_link(pathlib.Path(link_file), play)
        print(f"{time.monotonic() - started:.1f} s in: sharing at {play}", flush=True)
        status = wait_for_the_end(browser, seconds - (time.monotonic() - started))
    finally:
        browser.close()
    if status is None:
        sys.exit(f"share_from_behind_a_router: the game did not end within {seconds} s")
    print(f"{time.monotonic() - started:.1f} s in: the game ended with status {status}")
    return 0 if status == 0 else 1


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: share_from_behind_a_router.py SITE_URL SETTINGS LINK_FILE SECONDS")
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])))
