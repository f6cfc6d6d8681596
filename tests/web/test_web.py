"""The browser build of kivo and kivomake, driven through Chromium and checked against the
headless host."""

import functools
import gzip
import json
import pathlib
import shutil
import struct
import tempfile
import time
import unittest

import webharness as web
import web_site
from webharness import text_area

SERVER = None

FIELD_ROWS, FIELD_COLUMNS = 146, 320
PACE_WINDOW_SECONDS = 3.0
# How often the race's timing polls the page: seldom, as each poll costs the renderer CPU.
RACE_POLL_SECONDS = 0.1
# Player 1 turns right after going down for this long, 50 ticks at the race's pace: far enough
# from the computer, short of the bottom even at a pace 10 % too fast.
TURN_SECONDS = 1.0
# The race has taken + and up once player 1's trail grows this many cells after they are sent:
# it reads the keys at every tick.
TICKS_PAST_THE_KEYS = 3
# The computer may crash just before the keys reach the race, and the crash screen takes them: a
# game script is run again then, in a fresh profile, this many times at most.
RACE_ATTEMPTS = 3
# The windows the races' CPU and pace are measured in: the harness's own and a large one.
RACE_WINDOWS = ((1024, 768), (1920, 1080))
# A spin keeps the renderer's main thread busy, a whole core with its other threads beside it;
# drawing, even the whole picture twice a frame in a large window, stays below this.
RACE_CPU_LIMIT_PERCENT = 90
IDLE_SECONDS = 5.0
# A NORMAL tick is two player steps of one Pause each (no major delay); at the shipped delay of
# 1000 counts of 10 us a Pause lasts 10 ms, so a tick 20 ms: 50 ticks, 100 Wait calls a second.
WAITS_PER_TICK = 2
TICKS_PER_SECOND = 50.0
# The gaps between the saves of the pages side by side, in seconds.
SIDE_BY_SIDE_GAPS = (0.0, 1.0, 3.0)

# Run before a page's own scripts: the browser has no IndexedDB, as in some private windows.
NO_INDEXEDDB_JS = "Object.defineProperty(window, 'indexedDB', {value: undefined});"
# Run before a page's own scripts: every store is refused as a full quota is, by a transaction
# that aborts with a QuotaExceededError.
QUOTA_EXCEEDED_JS = """
IDBObjectStore.prototype.put = function () {
  const transaction = this.transaction;
  Object.defineProperty(transaction, 'error', {
    value: new DOMException('The quota has been exceeded.', 'QuotaExceededError')});
  transaction.abort();
  return {};
};
"""

# The pack of the shipped files, as the page names it (a digest follows after a "?").
PACK_NAME = "shipped.pack"
# The site's service worker, and the script it is made from.
WORKER_NAME = "sw.js"
WORKER_TEMPLATE = web.REPO / "web" / "service_worker.js"
# Run before a page's own scripts: the pack's fetch gives the answer made by the expression
# (realFetch and resource at hand) instead of the server's.
PACK_ANSWER_JS = """
const realFetch = window.fetch;
window.fetch = function (resource, options) {
  if (!String(resource).includes('%s')) return realFetch.apply(this, arguments);
  return %s;
};
"""


def setUpModule():
    global SERVER
    SERVER = web.SiteServer()


def tearDownModule():
    SERVER.close()


def shipped_settings():
    """The shipped kivo.cfg's ten numbers."""
    return [int(v) for v in (web.REPO / "data" / "kivo.cfg").read_text().strip().split(",")]


@functools.cache
def game_reference():
    return web.run_headless("kivo", "game.keys", web.shipped_files(), "game")


@functools.cache
def editor_reference():
    return web.run_headless("kivomake", "editor.keys", {}, "editor")


def settings_file(settings):
    """kivo.cfg holding the ten settings: one record, CR LF."""
    return (",".join(map(str, settings)) + "\r\n").encode()


def one_more_round():
    """kivo.cfg as the configuration pages leave it after Down (the rounds' line) and Right on
    the shipped settings."""
    settings = shipped_settings()
    settings[0] += 1
    return settings_file(settings)


def obstacle_files(course):
    """The game directory of an OBSTACLE run with the new course listed after the shipped ones."""
    files = web.shipped_files()
    shipped_index = files["coarses.dat"]
    count, rest = shipped_index.split(b"\r\n", 1)
    files["coarses.dat"] = b"%d\r\n" % (int(count) + 1) + rest + b"Web Test,WebTest.crs\r\n"
    files["kivo.cfg"] = obstacle_settings()
    files["WebTest.crs"] = course
    return files


def obstacle_settings():
    """kivo.cfg as the configuration pages leave it after a switch to OBSTACLE (game type 2)."""
    settings = shipped_settings()
    settings[0], settings[1], settings[3], settings[5], settings[7], settings[8] = 1, 1, 0, 2, 0, 0
    return settings_file(settings)


# An uploaded course list: two of the shipped courses, in another order and under other names.
UPLOADED_COURSE_LIST = b"2\r\nNeedle First,needle.crs\r\nSunday Again,sunday.crs\r\n"


def uploaded_files():
    """What the upload test uploads: the course list above and OBSTACLE settings."""
    return {"coarses.dat": UPLOADED_COURSE_LIST, "kivo.cfg": obstacle_settings()}


@functools.cache
def course_list_reference():
    return web.run_headless("kivo", "course_list.keys", dict(web.shipped_files(),
                                                             **uploaded_files()), "course-list")


@functools.cache
def empty_course_reference():
    return web.run_headless("kivomake", "empty_course.keys", {}, "empty-course")


@functools.cache
def refused_reference():
    return web.run_headless("kivomake", "outside.keys", {}, "outside")


@functools.cache
def obstacle_reference():
    return web.run_headless("kivo", "obstacle.keys",
                            obstacle_files(editor_reference().file("WebTest.crs")), "obstacle")


def parse_course(data):
    """A course file's start record and its cells, row by row."""
    head, cells = data.split(b"\r\n", 1)
    values = [int(v) for v in cells.split(b",")[:-1]]
    return [int(v) for v in head.split(b",")], values


# Viewports (CSS pixels, devicePixelRatio) the picture is laid out in, one after the other on one
# page: the harness's window, a large one, a middle one, two small ones whose bar of controls
# wraps to more than their height, two portrait ones and two high-DPI ones; then with ?aspect=0.
# (An emulated change of the devicePixelRatio alone tells the page nothing, so each comes with a
# change of size, as a zoom does.)
LAYOUT_VIEWPORTS = ((1024, 625, 1), (1920, 1080, 1), (640, 480, 1), (400, 300, 1), (320, 240, 1),
                    (500, 700, 1), (360, 780, 1), (1024, 768, 2), (800, 600, 1.25))
SQUARE_PIXEL_VIEWPORTS = ((800, 600, 1), (400, 300, 2))
# In CSS pixels: the page rounds the space to whole CSS pixels and the picture to device pixels.
LAYOUT_TOLERANCE = 2.0
LAYOUT_SECONDS = 5.0

MAKE_PAGE_SCROLL_JS = """
for (const element of [document.documentElement, document.body]) {
  element.style.height = 'auto';
  element.style.overflow = 'visible';
}
document.getElementById('screen-area').style.height = '600px';
const spacer = document.createElement('div');
spacer.style.height = '5000px';
document.body.appendChild(spacer);
"""


class BrowserTest(unittest.TestCase):
    """A fresh browser profile per test."""

    def setUp(self):
        self.browser = web.Browser(SERVER, self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.browser.close)
        self.watch_failures()

    def watch_failures(self):
        self.failures_before = self.browser.failures
        self.addCleanup(self.keep_screenshot_after_failure)

    def keep_screenshot_after_failure(self):
        """A failed assertion of the test itself also leaves a screenshot behind."""
        result = getattr(self._outcome, "result", None)
        failed = [test for test, _ in result.failures + result.errors] if result else []
        if self in failed and self.browser.failures == self.failures_before:
            print(f"\n  {self.browser.keep_screenshot()}")

    def press(self, keys, what):
        """Sends keys, then waits until the program waits for the next with a settled picture."""
        self.browser.send(keys, f"keys for {what}")
        return self.browser.wait_idle(what)

    def type_window_text(self, texts):
        """Types the current window's text of texts (handle -> text; no Enter) and waits for the
        program to take it."""
        text = texts[self.browser.current_window()]
        self.press(list(text), f"the typed {text!r}")


class RaceTimer:
    """Steers player 1 through a race against the computer and times it: the race's pace and
    the CPU of Chromium's processes, printed; a mixin of BrowserTest. self.colours holds the
    two players' trail colours."""
    # The race's pace is held to the browser's clock: tools/web_test.py --timed runs these
    # classes apart, for a machine with no builds beside it to slow the page.
    TIMED = True

    def know_trail_colours(self):
        """The shipped settings' trail colours, in the headless run's palette."""
        settings = shipped_settings()
        self.assertEqual((settings[5], settings[6], settings[9]), (1, 1000, 0),
                         "the pace below assumes the shipped NORMAL game, delay 1000, no major "
                         "delay")
        palette = game_reference().shot("title.png").palette
        self.colours = (palette[settings[2]], palette[settings[3]])

    def race_sample(self):
        """The trail colours' pixel counts with the Pause count and the clock, in one go."""
        return self.browser.counts(self.colours)

    def wait_pauses(self, pauses, what):
        # The cheap state only, and seldom: a busy page would slow the race it times and cost
        # the CPU it measures.
        return self.browser.wait_for(
            lambda: (state := self.browser.state())["pauses"] >= pauses and state, what,
            poll=RACE_POLL_SECONDS)

    def steer_and_time_race(self):
        """Player 1 goes down, then right along the bottom, away from the computer, so that the
        race lasts beyond the timing window; afterwards + and up end it sooner."""
        start = self.browser.wait_for(
            lambda: (s := self.race_sample())["counts"][0] > 0 and s["counts"][1] > 0 and s,
            "both heads in their colours on the field")
        self.wait_pauses(start["pauses"] + 2 * WAITS_PER_TICK, "the race's first ticks")
        frame_before = self.browser.frame()
        first = self.race_sample()
        # The CPU is read inside the samples' window, so that their own work (the trails'
        # pixels counted) is not in it, and meanwhile the page is not polled: each script run in
        # it costs the renderer about as much as a few frames.
        cpu_before, cpu_started = self.browser.process_cpu_seconds(), time.monotonic()
        self.browser.send(["s"])
        time.sleep(TURN_SECONDS)
        self.browser.send(["d"])
        time.sleep(max(0.0, PACE_WINDOW_SECONDS - (time.monotonic() - cpu_started)))
        cpu_after, cpu_seconds = self.browser.process_cpu_seconds(), time.monotonic() - cpu_started
        self.browser.wait_for(
            lambda: self.browser.state()["now"] - first["now"] >= PACE_WINDOW_SECONDS * 1000,
            "the end of the timing window", poll=RACE_POLL_SECONDS)
        last = self.race_sample()
        frame_after = self.browser.frame()
        self.browser.send(["+", "w"])
        after_keys = self.race_sample()
        self.print_cpu(cpu_before, cpu_after, cpu_seconds)
        self.check_race(first, last, frame_before, frame_after)
        return after_keys

    def race_took_the_keys(self, after_keys):
        """Whether the race ran on for a few ticks after + and up were sent, and so took them;
        False if the round ended first and the program waits for a key, so that the crash
        screen got them instead."""
        def outcome():
            sample = self.race_sample()
            if sample["waiting"] or sample["ended"]:
                return "ended"
            grown = sample["counts"][0] - after_keys["counts"][0]
            return "ran on" if grown >= TICKS_PAST_THE_KEYS else None
        return self.browser.wait_for(outcome, "the race after + and up",
                                     poll=RACE_POLL_SECONDS) == "ran on"

    def print_cpu(self, before, after, seconds):
        """The CPU Chromium's processes used in the timing window, by kind: the renderer runs the
        page (the program, the canvas drawing), the gpu-process composites the page's layers
        into the window (in software, as the browser has no GPU), the browser steers them."""
        shares = web.cpu_percent_by_kind(before, after, seconds)
        viewport = self.browser.js("return [innerWidth, innerHeight, devicePixelRatio];")
        kinds = ", ".join(f"{kind} {percent:.1f} %" for kind, percent in sorted(shares.items()))
        print(f"\n  race CPU in a {viewport[0]} x {viewport[1]} viewport (devicePixelRatio "
              f"{viewport[2]}), % of one core over {seconds:.3f} s: {kinds}; all "
              f"{sum(shares.values()):.1f} %", end="")
        self.assertLess(shares.get("renderer", 0.0), RACE_CPU_LIMIT_PERCENT,
                        "the renderer spins during the race")

    def check_race(self, first, last, frame_before, frame_after):
        seconds = (last["now"] - first["now"]) / 1000
        pauses = last["pauses"] - first["pauses"]
        trail = last["counts"][0] - first["counts"][0]
        ticks_per_second = pauses / WAITS_PER_TICK / seconds
        print(f"\n  race pace: {pauses} Pause calls in {seconds:.3f} s of the browser's clock = "
              f"{pauses / seconds:.1f} Wait calls/s = {ticks_per_second:.2f} ticks/s "
              f"(player 1's trail grew {trail} cells: {trail / seconds:.2f}/s)")
        self.assertNotEqual(frame_before, frame_after, "the race picture did not change")
        self.assertGreater(last["counts"][1], first["counts"][1],
                           "the computer's trail (player 2's colour) did not grow")
        # Player 1 lays one trail cell per tick: the race ran throughout the window.
        self.assertLessEqual(abs(trail - pauses / WAITS_PER_TICK), 3,
                             f"player 1's trail grew {trail} cells in {pauses} Pause calls: the "
                             "round did not run through the timing window")
        self.assertFalse(last["ended"], "the program ended during the race")
        self.assertAlmostEqual(ticks_per_second, TICKS_PER_SECOND, delta=0.1 * TICKS_PER_SECOND,
                               msg="the race's pace is off by more than 10 %")


class RaceEndedBeforeTheKeys(Exception):
    """The computer crashed just before + and up reached the race: a run that cannot show what
    the headless run shows, to be run again."""


class GameTest(RaceTimer, BrowserTest):

    def test_menus_race_and_score_match_headless(self):
        """Catches a broken key map (Enter, Esc, Down, w/s/d, +), wrong colours or glyphs on the
        title, menus and configuration page, a race that does not run, runs at the wrong pace or
        never ends, and a settings file the game fails to write."""
        for attempt in range(1, RACE_ATTEMPTS + 1):
            try:
                self.replay_the_game_script()
                return
            except RaceEndedBeforeTheKeys:
                print(f"\n  attempt {attempt}: the round ended just before + and up reached "
                      "the race", end="")
                if attempt == RACE_ATTEMPTS:
                    self.fail(f"in each of {RACE_ATTEMPTS} runs the round ended before + and up "
                              "reached the race")
                self.browser.close()
                self.setUp()

    def replay_the_game_script(self):
        """game.keys in a fresh profile, every shot compared with the headless run's."""
        reference = game_reference()
        self.know_trail_colours()

        def race():
            if not self.race_took_the_keys(self.steer_and_time_race()):
                raise RaceEndedBeforeTheKeys()

        hooks = {"race": race, "score": self.check_saved_settings}
        ignore = {
            # The race is the computer's and the clock's: only the bands and labels below the
            # field are fixed (crash circles may reach a few rows below the field).
            "crash.png": [(0, 0, 320, 153), text_area(24, 8)],
            # The scores, the winner's number and who is winning depend on the race.
            "score.png": [text_area(11, 21, 40, rows=2), text_area(15, 18, 18),
                          text_area(17, 18, 18)],
        }
        self.browser.load("kivo.html")
        web.ScriptReplay(self.browser, reference, hooks, ignore).run("game.keys")

    def check_saved_settings(self):
        self.assertEqual(self.browser.read_file("kivo.cfg"), game_reference().file("kivo.cfg"),
                         "kivo.cfg after the race (+ pressed) differs from the headless run's")


class RaceCpuTest(RaceTimer, BrowserTest):

    def test_race_keeps_its_pace_in_a_small_and_a_large_window(self):
        """Catches a picture whose drawing grows with the window until the race falls behind
        its pace, and a page that spins during a race (the CPU figures are printed)."""
        self.know_trail_colours()
        for size in RACE_WINDOWS:
            with self.subTest(window=size):
                self.browser.driver.set_window_size(*size)
                self.browser.load("kivo.html")
                self.browser.wait_idle("the title")
                self.press(["Enter"], "the main menu")
                self.press(["Down"], "Begin chosen in the main menu")
                self.browser.send(["Enter"])
                self.steer_and_time_race()


class EditorTest(BrowserTest):

    def test_course_saved_kept_listed_and_raced(self):
        """Catches an editor key map or prompt that fails, a saved course that is lost, wrong or
        gone after a restart soon after the save, a download or an upload that does not carry
        the file, and a course list or course race that differs from the headless host's."""
        self.browser.load("kivomake.html")
        reference = editor_reference()
        web.ScriptReplay(self.browser, reference).run("editor.keys")
        self.browser.wait_for(lambda: self.browser.state()["ended"], "kivomake to end after S")
        self.assertEqual(self.browser.state()["status"], 0, "kivomake's exit status")
        saved = self.check_course_file(reference.file("WebTest.crs"), "after the save")
        time.sleep(1.0)  # the reload comes one second after the save, on purpose
        self.browser.restart()
        self.check_course_file(saved, "after the Restart button one second after the save")
        self.assertEqual(self.browser.download_course("WebTest.crs"), saved,
                         "WebTest.crs as downloaded with the page's course list")
        self.upload_obstacle_files(saved)
        self.race_the_course()

    def check_course_file(self, expected, when):
        files = self.browser.files()
        self.assertIn("WebTest.crs", files, f"the game directory {when}")
        data = self.browser.read_file("WebTest.crs")
        self.assertEqual(len(data), len(expected), f"WebTest.crs's size {when}")
        start, cells = parse_course(data)
        self.assertEqual(start, [16, 15, 4], f"WebTest.crs's start {when}")
        self.assertEqual(len(cells), FIELD_ROWS * FIELD_COLUMNS)
        painted = {(x, 10): 1 for x in range(10, 16)}
        painted.update({(16, y): 1 for y in range(10, 15)})
        painted.update({(16, 15): 2, (76, 15): 3})
        wrong = [((x, y), cells[y * FIELD_COLUMNS + x])
                 for y in range(FIELD_ROWS) for x in range(FIELD_COLUMNS)
                 if cells[y * FIELD_COLUMNS + x] != painted.get((x, y), 0)]
        self.assertEqual(wrong, [], f"WebTest.crs's cells (x, y) that differ from those painted, "
                                    f"{when}")
        self.assertEqual(data, expected, f"WebTest.crs {when} differs from the headless one")
        return data

    def upload_obstacle_files(self, course):
        """Uploads coarses.dat (listing the course) and an OBSTACLE kivo.cfg, then opens kivo."""
        files = obstacle_files(course)
        folder = pathlib.Path(tempfile.mkdtemp(dir=web.ARTEFACTS))
        for name in ("coarses.dat", "kivo.cfg"):
            (folder / name).write_bytes(files[name])
            if not self.browser.driver.find_elements(web.By.ID, "upload-file"):
                self.browser.load("kivo.html")
            self.browser.upload(folder / name)
            self.browser.wait_for(lambda n=name: self.browser.read_file(n) == files[n],
                                  f"the uploaded {name} in the game directory")
        # The game reads its settings as it starts: start it afresh on the uploaded files.
        self.browser.load("kivo.html")
        for name in ("coarses.dat", "kivo.cfg", "WebTest.crs"):
            self.assertEqual(self.browser.read_file(name), files[name],
                             f"{name} after the upload and a reload")

    def race_the_course(self):
        reference = obstacle_reference()
        race_shot = reference.shot("course-race.png")
        p1 = race_shot.palette[shipped_settings()[2]]

        def compare_running_race():
            self.browser.wait_for(
                lambda: self.browser.frame()[3 * (15 * 320 + 20):3 * (15 * 320 + 21)] == bytes(p1),
                "player 1's head to pass (20,15) on the new course")
            # Everything but the head's row and the timer's number is fixed during the race.
            self.browser.compare(race_shot, "the race on WebTest.crs",
                                 [(16, 15, 78, 16), text_area(24, 8)])

        web.ScriptReplay(self.browser, reference,
                         {"course-race": compare_running_race}).run("obstacle.keys")


class SideBySideTest(BrowserTest):

    def test_saves_of_pages_side_by_side_are_all_kept(self):
        """Catches a page whose save puts its whole game directory into the browser's storage
        over what the page beside it saved since it loaded: an editor saves a course, then the
        game kivo.cfg, then a second editor a course (so both orders), 0, 1 and 3 s apart; a
        fresh page must have every save."""
        browser = self.browser
        browser.load("kivo.html")
        game = browser.current_window()
        editors = [browser.open_window("kivomake.html") for _ in range(2)]
        browser.switch_to(game)
        browser.wait_idle("the title")
        self.press(["Enter"], "the main menu")
        settings = shipped_settings()
        reference = empty_course_reference()
        expected = {}
        for number, gap in enumerate(SIDE_BY_SIDE_GAPS, 1):
            names = {editor: f"Side{number}{side}" for editor, side in zip(editors, "ab")}
            web.ScriptReplay(browser, reference, {"name": functools.partial(
                self.type_window_text, names)}).run("empty_course.keys", editors)
            browser.switch_to(game)
            self.press(["Enter"], "the configuration page")
            self.press(["Down", "Right"], "one more round")
            settings[0] += 1
            gaps = self.save_apart(gap, [(editors[0], "Enter"), (game, "Esc"),
                                         (editors[1], "Enter")])
            when = f"saves {gap:.0f} s apart (sent {', '.join(f'{g:.2f}' for g in gaps)} s apart)"
            for editor in editors:
                browser.switch_to(editor)
                browser.wait_for(lambda: browser.state()["ended"], f"the editor's end, {when}")
                self.assertEqual(browser.state()["status"], 0, f"the editor's status, {when}")
            browser.switch_to(game)
            browser.wait_idle(f"the main menu after kivo.cfg was saved, {when}")
            expected.update({f"{name}.crs": reference.file("Empty.crs") for name in names.values()})
            expected["kivo.cfg"] = settings_file(settings)
            # The first editor's page, started again, is a fresh page on the browser's storage.
            browser.switch_to(editors[0])
            browser.restart()
            for name, data in expected.items():
                self.assertEqual(browser.read_file(name), data, f"{name} on a fresh page, {when}")
            browser.switch_to(editors[1])
            browser.restart()

    def save_apart(self, gap, saves):
        """Sends each (window, key) in turn, gap seconds apart; returns the gaps as sent."""
        sent = []
        for window, key in saves:
            if sent:
                time.sleep(max(0.0, sent[-1] + gap - time.monotonic()))
            self.browser.switch_to(window)
            self.browser.send([key])
            sent.append(time.monotonic())
        return [later - earlier for earlier, later in zip(sent, sent[1:])]


class StorageTest(BrowserTest):
    """What the page keeps and says when it cannot; one browser for the class, since no check
    changes what another one finds in the browser's storage."""

    @classmethod
    def setUpClass(cls):
        cls.shared = web.Browser(SERVER, cls.__name__)

    @classmethod
    def tearDownClass(cls):
        cls.shared.close()

    def setUp(self):
        self.browser = self.shared
        self.watch_failures()

    def test_names_outside_the_game_directory_are_refused(self):
        """Catches a course name that leaves the game directory (.., a subdirectory, an absolute
        path elsewhere) saved as if it were kept: the editor must fail as where a directory
        takes no new file on the desktop, end with status 1 and write nothing anywhere."""
        reference = refused_reference()
        self.assertEqual(reference.status, 1, "the headless editor saving in /sys")
        # The name typed, and where the page would have put the file; an editor in a window of
        # its own for each, side by side.
        cases = {"../outside": "/outside.crs", "sub/x": "/kivo/sub/x.crs",
                 "/tmp/outside": "/tmp/outside.crs"}
        first = self.browser.current_window()
        self.browser.load("kivomake.html")
        typed_in = {first: "../outside"}
        for typed in list(cases)[1:]:
            window = self.browser.open_window("kivomake.html")
            self.addCleanup(self.browser.close_window, window, first)
            typed_in[window] = typed
        files = {}
        for window, typed in typed_in.items():
            self.browser.switch_to(window)
            if typed.startswith("sub/"):
                # The page's file system: Emscripten's FS, a global of the page's script.
                self.browser.js("FS.mkdir('/kivo/sub');")
            files[window] = self.browser.files()
        stored = self.browser.stored_files()
        web.ScriptReplay(self.browser, reference, {"name": functools.partial(
            self.type_window_text, typed_in)}).run("outside.keys", list(typed_in))
        for window, typed in typed_in.items():
            with self.subTest(typed):
                self.browser.switch_to(window)
                self.browser.wait_for(lambda: self.browser.state()["ended"], "kivomake's end")
                self.assertEqual(self.browser.state()["status"], 1, "kivomake's exit status")
                self.assertFalse(self.browser.js("return FS.analyzePath(arguments[0]).exists;",
                                                 cases[typed]), f"{cases[typed]} in memory")
                self.assertEqual(self.browser.files(), files[window], "the game directory")
        self.assertEqual(self.browser.stored_files(), stored, "the browser's storage")

    def test_a_refused_store_is_named_and_offered_for_download(self):
        """Catches a file the browser refuses to store (a full quota) that the page only warns
        of on the console, or that stops the program: the page must name it at once and offer
        the file as written for download, and the game must go on."""
        self.addCleanup(self.browser.run_before_pages(QUOTA_EXCEEDED_JS))
        self.browser.load("kivo.html")
        stored = self.browser.stored_files()
        self.leave_configuration_with_one_more_round()
        self.assertEqual(self.browser.read_file("kivo.cfg"), one_more_round())
        self.assert_not_kept_offered("kivo.cfg", "QuotaExceededError")
        self.assertEqual(self.browser.stored_files(), stored, "the browser's storage")

    def test_without_indexeddb_the_page_runs_in_memory_and_says_so(self):
        """Catches a page that never starts where the browser gives it no IndexedDB, or that
        starts without saying that nothing will be kept."""
        self.addCleanup(self.browser.run_before_pages(NO_INDEXEDDB_JS))
        self.browser.load("kivo.html")
        notice = self.browser.storage_notice()
        self.assertEqual(len(notice), 1, notice)
        self.assertTrue(notice[0].startswith("Nothing will be kept: "), notice)
        self.assertEqual(self.browser.files(), sorted(web.shipped_files()))
        self.leave_configuration_with_one_more_round()
        self.assert_not_kept_offered("kivo.cfg", "no IndexedDB")

    def leave_configuration_with_one_more_round(self):
        self.browser.wait_idle("the title")
        self.press(["Enter"], "the main menu")
        self.press(["Enter"], "the configuration page")
        self.press(["Down", "Right"], "one more round")
        state = self.press(["Esc"], "the main menu after kivo.cfg was saved")
        self.assertFalse(state["ended"], "the game ended after saving kivo.cfg")

    def assert_not_kept_offered(self, name, reason):
        lines = [line for line in self.browser.storage_notice() if line.startswith(name + " ")]
        self.assertEqual(len(lines), 1, self.browser.storage_notice())
        self.assertIn(reason, lines[0])
        self.assertEqual(self.browser.offered_download(name), self.browser.read_file(name),
                         f"the {name} offered for download")


class UploadTest(BrowserTest):

    def test_an_upload_is_kept_before_the_page_says_so_and_kivo_cfg_starts_the_game_again(self):
        """Catches an uploaded kivo.cfg the game does not start again with (the next Begin plays
        the settings read before the upload, and the race after it writes them over the
        upload), a page that says an upload is done before the browser has stored it, a course
        list upload that stops the game, and uploads lost on a reload."""
        browser = self.browser
        reference = course_list_reference()
        browser.load("kivo.html")
        browser.wait_idle("the title")
        self.press(["Enter"], "the main menu")
        uploads = uploaded_files()
        folder = pathlib.Path(tempfile.mkdtemp(dir=web.ARTEFACTS))
        for name, data in uploads.items():
            (folder / name).write_bytes(data)
        browser.upload(folder / "coarses.dat")
        browser.wait_for(lambda: "coarses.dat" in (browser.kept_uploads() or []),
                         "the page to say that the uploaded coarses.dat is kept")
        self.assertEqual(browser.stored_files().get("/kivo/coarses.dat"), uploads["coarses.dat"],
                         "coarses.dat in the browser's storage once the page said it was kept")
        self.assertEqual(browser.file_status(), "coarses.dat uploaded and kept in this browser.")
        self.press(["Down", "Up"], "the main menu after the upload of coarses.dat")
        browser.compare(game_reference().shot("menu.png"), "the main menu after the upload")
        browser.js("window.kivoOldPage = true;")
        browser.upload(folder / "kivo.cfg")
        browser.wait_for(lambda: browser.js(
            "return window.kivoOldPage === undefined && !!window.kivoHost && "
            "window.kivoHost.presents > 0;"), "the game started again after the upload of kivo.cfg",
            web.LOAD_TIMEOUT)
        self.assertEqual(browser.file_status(), "kivo.cfg replaced: the game starts again with it")
        self.assertEqual(browser.stored_files().get("/kivo/kivo.cfg"), uploads["kivo.cfg"],
                         "kivo.cfg in the browser's storage as the game started again")
        web.ScriptReplay(browser, reference).run("course_list.keys")
        browser.load("kivo.html")
        stored = browser.stored_files()
        for name, data in uploads.items():
            self.assertEqual(stored.get(f"/kivo/{name}"), data, f"{name} stored, after a reload")
            self.assertEqual(browser.read_file(name), data, f"{name} after a reload")

    def test_an_upload_the_browser_refuses_is_said_and_the_game_goes_on(self):
        """Catches a refused kivo.cfg upload (a full quota) that holds the game for good, starts
        it again without the file, or passes silently."""
        self.addCleanup(self.browser.run_before_pages(QUOTA_EXCEEDED_JS))
        browser = self.browser
        browser.load("kivo.html")
        browser.wait_idle("the title")
        self.press(["Enter"], "the main menu")
        folder = pathlib.Path(tempfile.mkdtemp(dir=web.ARTEFACTS))
        (folder / "kivo.cfg").write_bytes(one_more_round())
        browser.js("window.kivoOldPage = true;")
        browser.upload(folder / "kivo.cfg")
        browser.wait_for(lambda: browser.file_status().startswith("kivo.cfg "),
                         "the page to say what became of the upload")
        self.assertEqual(browser.file_status(),
                         "kivo.cfg uploaded but not kept: it lasts as long as this page.")
        self.assertTrue(browser.js("return window.kivoOldPage === true;"),
                        "the page started again on a kivo.cfg it could not keep")
        self.assertEqual(browser.read_file("kivo.cfg"), one_more_round())
        lines = [line for line in browser.storage_notice() if line.startswith("kivo.cfg ")]
        self.assertEqual(len(lines), 1, browser.storage_notice())
        self.press(["Down"], "Begin chosen after the refused upload")
        browser.compare(game_reference().shot("menu-begin.png"), "the main menu, Begin chosen")


def is_pack(resource):
    return resource["url"].rsplit("/", 1)[-1].split("?")[0] == PACK_NAME


def print_first_visit(pages):
    """Prints what a first visit of the pages transferred, and the site's files' sizes."""
    print("\n  first visit, bytes transferred (headers included; the body as sent / as decoded):")
    total = 0
    sent = 0
    for page, state, resources, answers in pages:
        transferred = sum(resource["transferred"] for resource in resources)
        total += transferred
        from_server = sum(answer["bytes"] for answer in answers)
        sent += from_server
        print(f"    {page}: {transferred} B, its first picture by {state['now']:.0f} ms; the "
              f"server sent {from_server} B in {len(answers)} answers, with the service "
              "worker's copy of the site")
        for resource in resources:
            print(f"      {resource['url'].rsplit('/', 1)[-1]:<34} {resource['transferred']:>7} "
                  f"({resource['encoded']} / {resource['decoded']})")
        for answer in answers:
            print(f"      sent {answer['path'].lstrip('/'):<29} {answer['status']} "
                  f"{answer['bytes']:>7}")
    print(f"    both pages: {total} B as the pages count it; the server sent {sent} B")
    print("  the site's files: raw, gzip -9, as sent to a client that takes gzip (bytes)")
    for path in sorted(web.SITE.iterdir()):
        if path.suffix == ".gz" or not path.is_file():
            continue
        data = path.read_bytes()
        copy = path.with_name(path.name + ".gz")
        as_sent = copy.stat().st_size if copy.is_file() else len(data)
        print(f"    {path.name:<16} {len(data):>7} {len(gzip.compress(data, 9)):>7} {as_sent:>7}")


class ShippedFilesTest(BrowserTest):
    """The shipped files come in a pack both pages share, fetched only when one is missing."""

    def assert_shipped_files_kept(self, when):
        shipped = web.shipped_files()
        for name, data in shipped.items():
            self.assertEqual(self.browser.read_file(name), data, f"{name} {when}")
        stored = self.browser.stored_files()
        self.assertEqual({path: stored.get(path) for path in (f"/kivo/{n}" for n in shipped)},
                         {f"/kivo/{name}": data for name, data in shipped.items()},
                         f"the shipped files in the browser's storage {when}")

    def test_first_visit_copies_the_shipped_files_from_one_compressed_fetch(self):
        """Catches shipped files that do not arrive byte for byte or are not kept, a pack
        fetched twice, a file of the site whose body crosses the network twice (the page's
        fetch and the service worker's copy of the site), and programs sent uncompressed;
        prints the bytes a first visit of the game and then the editor transfers."""
        browser = self.browser
        mark = SERVER.answer_count()
        game = browser.load("kivo.html")
        self.assert_shipped_files_kept("after the game's first visit")
        game_resources = browser.resources()
        browser.wait_site_kept()
        game_answers = SERVER.answers_since(mark)
        mark = SERVER.answer_count()
        editor = browser.load("kivomake.html")
        editor_resources = browser.resources()
        browser.wait_idle("the editor's title")
        editor_answers = SERVER.answers_since(mark)
        print_first_visit([("kivo.html", game, game_resources, game_answers),
                           ("kivomake.html", editor, editor_resources, editor_answers)])
        self.assertEqual(len([r for r in game_resources if is_pack(r)]), 1, game_resources)
        self.assertEqual([r for r in editor_resources if is_pack(r)], [],
                         "the editor's page fetched the pack its game directory did not need")
        self.assert_shipped_files_kept("after the editor's first visit")
        bodies = [answer["path"] for answer in game_answers + editor_answers
                  if answer["status"] == 200]
        self.assertEqual(sorted(bodies), sorted(set(bodies)),
                         "files whose body the server sent more than once")
        programs = [answer for answer in game_answers + editor_answers
                    if answer["path"].endswith((".wasm", ".js")) and answer["status"] == 200
                    and answer["path"] != f"/{WORKER_NAME}"]
        self.assertEqual(sorted(answer["path"] for answer in programs),
                         ["/kivo.js", "/kivo.wasm", "/kivomake.js", "/kivomake.wasm"])
        for program in programs:
            self.assertEqual(program["encoding"], "gzip", f"{program['path']} as sent")

    def test_a_missing_shipped_file_comes_back_and_the_players_stay(self):
        """Catches a page that fetches the pack although nothing is missing, one that does not
        bring back a shipped file the player no longer has, and one that puts a shipped file
        over the player's own."""
        browser = self.browser
        browser.load("kivo.html")
        folder = pathlib.Path(tempfile.mkdtemp(dir=web.ARTEFACTS))
        (folder / "kivo.cfg").write_bytes(one_more_round())
        browser.upload(folder / "kivo.cfg")
        browser.wait_for(lambda: browser.stored_files().get("/kivo/kivo.cfg") == one_more_round(),
                         "the uploaded kivo.cfg in the browser's storage")
        browser.load("kivomake.html")
        self.assertEqual([r for r in browser.resources() if is_pack(r)], [],
                         "a page whose game directory has every shipped file fetched the pack")
        browser.forget_stored_file("sunday.crs")
        browser.load("kivo.html")
        self.assertEqual(len([r for r in browser.resources() if is_pack(r)]), 1,
                         "the pack's fetches when sunday.crs is missing")
        shipped = web.shipped_files()
        stored = browser.stored_files()
        for name, data in (("sunday.crs", shipped["sunday.crs"]), ("kivo.cfg", one_more_round())):
            self.assertEqual(browser.read_file(name), data, f"{name} in the game directory")
            self.assertEqual(stored.get(f"/kivo/{name}"), data, f"{name} in the browser's storage")
        self.assertEqual(browser.storage_notice(), [])

    def test_a_failed_fetch_is_said_and_the_programs_start(self):
        """Catches a failed fetch of the pack that passes silently, that stops a program from
        starting, or whose broken answer is written into the game directory: on a first visit
        the editor starts with an empty game directory, and the game shows its failure report
        for the missing kivo.cfg, as it does in an empty directory on the desktop."""
        shipped = web.shipped_files()
        size = sum(len(data) for data in shipped.values())
        names = ", ".join(sorted(shipped))
        cases = {
            "a network failure": (None, "TypeError: Failed to fetch"),
            "an HTTP error": ("Promise.resolve(new Response('', {status: 404, statusText: "
                              "'Not Found'}))", "the server answered 404 Not Found"),
            "a pack cut short": ("realFetch(resource).then((r) => r.arrayBuffer())"
                                 ".then((b) => new Response(b.slice(1)))",
                                 f"the pack holds {size - 1} bytes, not {size}"),
        }
        for case, (answer, reason) in cases.items():
            with self.subTest(case):
                browser = web.Browser(SERVER, f"{self.browser.name}-{web.safe_name(case)}")
                self.addCleanup(browser.close)
                if answer is None:
                    browser.block_urls([f"*{PACK_NAME}*"])
                else:
                    browser.run_before_pages(PACK_ANSWER_JS % (PACK_NAME, answer))
                for page in ("kivomake.html", "kivo.html"):
                    browser.load(page)
                    state = browser.wait_idle(f"{page} waiting for a key")
                    self.assertFalse(state["ended"], f"{page} ended at once")
                    self.assertEqual(browser.files(), [], f"the game directory of {page}")
                    notice = browser.storage_notice()
                    self.assertEqual(len(notice), 1, notice)
                    self.assertTrue(notice[0].startswith(
                        f"The shipped files could not be fetched: {reason}. "), notice)
                    self.assertEqual(sorted(notice[0].split(". ", 1)[1].split(" are ")[0]
                                            .split(", ")), sorted(shipped), notice)
                browser.send(["Enter"])
                browser.wait_for(lambda b=browser: b.state()["ended"], "the game's end")
                self.assertEqual(browser.state()["status"], 1, f"kivo without {names}")

    def test_an_existing_game_directory_plays_when_the_fetch_fails(self):
        """Catches a page that does not start, or does not say which file it lacks, when the
        pack cannot be fetched for a game directory that lacks only one shipped file, and one
        that does not bring the file back once the pack can be fetched again."""
        browser = self.browser
        browser.load("kivo.html")
        browser.forget_stored_file("needle.crs")
        browser.block_urls([f"*{PACK_NAME}*"])
        browser.load("kivo.html")
        self.assertEqual(browser.storage_notice(), [
            "The shipped files could not be fetched: TypeError: Failed to fetch. needle.crs is "
            "missing from the game directory; reloading the page tries again."])
        shipped = web.shipped_files()
        self.assertEqual(browser.files(), sorted(set(shipped) - {"needle.crs"}))
        browser.wait_idle("the title")
        state = self.press(["Enter"], "the main menu")
        self.assertFalse(state["ended"], "the game ended without needle.crs")
        browser.compare(game_reference().shot("menu.png"), "the main menu without needle.crs")
        browser.block_urls([])
        browser.load("kivo.html")
        self.assertEqual(browser.read_file("needle.crs"), shipped["needle.crs"])
        self.assertEqual(browser.storage_notice(), [])


# Asks the browser to look for a new worker now, and gives what became of the one it installs:
# "activated", "redundant" (its install failed) or "none" (the worker had not changed).
UPDATE_WORKER_JS = """
const done = arguments[arguments.length - 1];
navigator.serviceWorker.getRegistration().then((registration) => registration.update()
  .then(() => {
    const worker = registration.installing;
    if (!worker) return done('none');
    const settle = () => {
      if (worker.state === 'redundant' || worker.state === 'activated') done(worker.state);
    };
    worker.addEventListener('statechange', settle);
    settle();
  })).catch((error) => done('error: ' + error));
"""


def site_worker_files(site):
    """The names of the files a built site's service worker keeps (the pack without its
    digest), read from the worker."""
    script = (site / WORKER_NAME).read_text()
    kept = json.loads(script[script.index("{"):script.index("};") + 1])
    return [address.split("?")[0] for address in kept["files"]]


def png_size(data):
    """A PNG's width and height, from its header."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


class OfflineTest(BrowserTest):
    """The site kept by its service worker; each test serves it from a server of its own, which
    it then stops as a network that goes away would."""

    def serve(self, site=web.SITE):
        server = web.SiteServer(site)
        self.addCleanup(server.close)
        self.browser.server = server
        return server

    def go_offline(self, server):
        server.stop()
        self.browser.emulate_offline()

    def test_after_one_visit_both_programs_start_offline_and_the_site_installs(self):
        """Catches a site Chromium cannot install (its check of the manifest, the icons and the
        worker), a manifest whose icons are not the sizes it names, a worker that keeps too
        little for both programs (or the pages, whatever their query) to start with no network,
        and a kept copy that starts them differently."""
        server = self.serve()
        browser = self.browser
        browser.load("kivo.html")
        browser.wait_idle("the title")
        browser.wait_site_kept()
        self.assertEqual(browser.installability_errors(), [], "Chromium's install check")
        browser.load("kivomake.html")
        self.assertEqual(browser.installability_errors(), [],
                         "Chromium's install check on the editor's page")
        manifest = json.loads((web.SITE / "kivo.webmanifest").read_text())
        self.assertTrue(any(icon["sizes"] == "512x512" for icon in manifest["icons"]))
        for icon in manifest["icons"]:
            if icon["type"] == "image/png":
                size = "x".join(map(str, png_size((web.SITE / icon["src"]).read_bytes())))
                self.assertEqual(size, icon["sizes"], icon["src"])
        self.go_offline(server)
        for page, reference, shot in (("kivo.html", game_reference(), "title.png"),
                                      ("kivomake.html", editor_reference(), "ed-title.png"),
                                      ("kivo.html?args=/C", None, None)):
            with self.subTest(page):
                browser.load(page)
                state = browser.wait_idle(f"{page} with no network")
                self.assertFalse(state["ended"], f"{page} ended with no network")
                if reference is not None:
                    browser.compare(reference.shot(shot), f"{page} with no network")
        browser.driver.get(server.url(""))
        links = browser.driver.find_elements(web.By.CSS_SELECTOR, "a[href='kivomake.html']")
        self.assertEqual(len(links), 1, "the site's first page with no network")

    def test_an_updated_site_replaces_the_kept_one_on_the_next_visit(self):
        """Catches a worker that keeps serving an old site once a new one is on the server,
        keeps the old copy beside the new one, or keeps the new one only in part."""
        site = pathlib.Path(tempfile.mkdtemp(dir=web.ARTEFACTS)) / "site"
        shutil.copytree(web.SITE, site)
        server = self.serve(site)
        browser = self.browser
        browser.load("kivo.html")
        browser.wait_site_kept()
        old_copies = browser.kept_site()
        self.assertEqual(len(old_copies), 1, old_copies)
        # The update: a page changed and the worker made again, as the build makes it.
        page = (site / "kivo.html").read_bytes().replace(b"<title>Kivo</title>",
                                                         b"<title>Kivo, updated</title>")
        (site / "kivo.html").write_bytes(page)
        web_site.worker(WORKER_TEMPLATE, site, WORKER_NAME, PACK_NAME, site_worker_files(site))
        web_site.compress(site)
        browser.load("kivo.html")
        self.assertEqual(browser.driver.title, "Kivo, updated", "the next visit")
        copies = browser.wait_for(
            lambda: (kept := browser.kept_site()) and len(kept) == 1 and
            not set(kept) & set(old_copies) and kept, "the new copy of the site, alone")
        ((name, addresses),) = copies.items()
        self.assertEqual(addresses, list(old_copies.values())[0])
        self.assertEqual(browser.kept_file(name, "kivo.html"), page)
        self.go_offline(server)
        browser.load("kivo.html")
        browser.wait_idle("the updated game with no network")
        self.assertEqual(browser.driver.title, "Kivo, updated", "the kept copy with no network")
        browser.compare(game_reference().shot("title.png"), "the updated game's title offline")


    def test_a_copy_that_is_not_the_built_site_is_not_kept(self):
        """Catches a worker that keeps whatever the server gives: a file that is not the one the
        worker was built with (changed after the build, or cut short) must leave the old copy
        in place, whole, and no part of the new one."""
        site = pathlib.Path(tempfile.mkdtemp(dir=web.ARTEFACTS)) / "site"
        shutil.copytree(web.SITE, site)
        server = self.serve(site)
        browser = self.browser
        browser.load("kivo.html")
        browser.wait_site_kept()
        old_copies = browser.kept_site()
        page = (site / "kivomake.html").read_bytes()
        (site / "kivomake.html").write_bytes(page.replace(b"<title>Kivo Make</title>",
                                                          b"<title>Kivo Make, new</title>"))
        web_site.worker(WORKER_TEMPLATE, site, WORKER_NAME, PACK_NAME, site_worker_files(site))
        (site / "kivomake.html").write_bytes(page)  # not the page the worker was built with
        web_site.compress(site)
        self.assertEqual(browser.driver.execute_async_script(UPDATE_WORKER_JS), "redundant",
                         "the new worker, installed from a site that is not the one it names")
        self.assertEqual(browser.kept_site(), old_copies, "the copies after the failed update")
        self.go_offline(server)
        browser.load("kivo.html")
        browser.wait_idle("the game from the old copy with no network")
        browser.compare(game_reference().shot("title.png"), "the game's title from the old copy")


class PageTest(BrowserTest):

    def test_game_keys_do_not_scroll_the_page(self):
        """Catches arrow keys, Space or PgUp/PgDn scrolling a page that can scroll, and the
        canvas losing the keyboard focus, while the keys still reach the game."""
        driver = self.browser.driver
        # Where nothing stops them these keys do scroll a tall page: the check below can fail.
        driver.get("data:text/html,<body style='height:5000px'><p>tall</p></body>")
        self.browser.send(["Space", "Down", "PgDn"])
        self.browser.wait_for(lambda: self.browser.js("return window.scrollY;") > 0,
                              "a tall plain page to scroll on Space, Down and PgDn (else the "
                              "check below would prove nothing)", timeout=5)
        self.browser.load("kivo.html")
        # The page itself never scrolls (overflow hidden): let it, so that only the key handling
        # stands between these keys and a scroll.
        self.browser.js(MAKE_PAGE_SCROLL_JS)
        self.assertGreater(self.browser.js("return document.scrollingElement.scrollHeight;"),
                           self.browser.js("return window.innerHeight;") + 1000,
                           "the page could not be made taller than the window")
        self.assert_canvas_focused_at_top("after the page loaded")
        reference = game_reference()
        self.browser.wait_idle("the title")
        self.browser.send(["Enter"])
        self.browser.wait_idle("the main menu")
        self.browser.send(["Down", "Up", "Space"])
        self.browser.wait_idle("the configuration page")
        self.browser.compare(reference.shot("config.png"), "the configuration page after Space")
        self.browser.send(["PgDn", "PgUp", "Down", "Up", "Down", "Up"])
        self.browser.wait_idle("the configuration page after PgDn, PgUp and arrows")
        self.assert_canvas_focused_at_top("after arrows, Space, PgDn and PgUp")
        self.browser.compare(reference.shot("config.png"),
                             "the configuration page back on page 1, line 1")

    def assert_canvas_focused_at_top(self, when):
        self.assertEqual(self.browser.js("return window.scrollY;"), 0, f"window.scrollY {when}")
        self.assertEqual(self.browser.js("return document.activeElement.id;"), "screen",
                         f"the focused element {when}")

    def test_idle_title_cpu(self):
        """Catches a page that spins while the title waits for a key (the figure is printed)."""
        self.browser.load("kivo.html")
        before_state = self.browser.wait_idle("the title waiting for a key")
        before = self.browser.process_cpu_seconds()
        started = time.monotonic()
        time.sleep(IDLE_SECONDS)  # the measuring window
        after = self.browser.process_cpu_seconds()
        seconds = time.monotonic() - started
        after_state = self.browser.state()
        used = {pid: (kind, after[pid][1] - cpu) for pid, (kind, cpu) in before.items()
                if pid in after}
        renderers = [cpu for kind, cpu in used.values() if kind == "renderer"]
        self.assertTrue(renderers, "no renderer process found under chromedriver")
        renderer_percent = 100 * sum(renderers) / seconds
        print(f"\n  idle title: renderer processes {renderer_percent:.2f} % of a core over "
              f"{seconds:.2f} s (busiest {100 * max(renderers) / seconds:.2f} %, "
              f"{len(renderers)} renderers); every Chromium process "
              f"{100 * sum(cpu for _, cpu in used.values()) / seconds:.2f} %; "
              f"presents {after_state['presents'] - before_state['presents']}, pauses "
              f"{after_state['pauses'] - before_state['pauses']} meanwhile")
        self.assertTrue(after_state["waiting"], "the title stopped waiting for a key")
        self.assertLess(renderer_percent, 50, "the renderer spins while the title waits")


def expected_picture(layout, aspect):
    """The picture's place (left, top, width, height in CSS pixels): as large as fits with its
    aspect (across, down) in the viewport less the bar of controls, or in the whole screen in
    full screen, and centred there."""
    width, height = layout["viewport"]
    if not layout["fullscreen"]:
        height -= layout["controlsHeight"]
    across, down = aspect
    shown_width = min(width, height * across / down)
    shown_height = shown_width * down / across
    return ((width - shown_width) / 2, (height - shown_height) / 2, shown_width, shown_height)


def layout_problems(layout, aspect, stale_pixels):
    """What is wrong with where and how the picture is shown; empty when nothing is."""
    problems = []
    expected = expected_picture(layout, aspect)
    shown = layout["picture"]
    if any(abs(a - b) > LAYOUT_TOLERANCE for a, b in zip(shown, expected)):
        problems.append(f"the picture is at {fmt(shown)} (left, top, width, height) instead of "
                        f"{fmt(expected)}")
    whole_window = expected_picture(dict(layout, fullscreen=True), aspect)
    if not layout["fullscreen"] and (shown[2] < whole_window[2] / 2
                                     or shown[3] < whole_window[3] / 2):
        problems.append(f"the controls leave the picture {shown[2]:.0f} x {shown[3]:.0f}, less "
                        f"than half of the {whole_window[2]:.0f} x {whole_window[3]:.0f} it has "
                        "in the whole window")
    if not layout["fullscreen"] and not layout["buttonShown"]:
        problems.append("the Full screen button cannot be clicked")
    # Sharp and even: the picture enlarged by the smallest whole numbers that cover the device
    # pixels it is shown on, so that smoothing only shrinks it, and by less than one step.
    # The place is read in whole CSS pixels, the page sizes the canvas by the exact one: a pixel
    # either way.
    backing, ratio = layout["backing"], layout["ratio"]
    for size, source_size, device in ((backing[0], web.WIDTH, shown[2] * ratio),
                                      (backing[1], web.HEIGHT, shown[3] * ratio)):
        if size % source_size or not device - 1 <= size < device + 1 + source_size:
            problems.append(f"the screen canvas is {backing[0]} x {backing[1]}: not the smallest "
                            f"whole enlargement of the picture covering its {shown[2] * ratio:.0f}"
                            f" x {shown[3] * ratio:.0f} device pixels")
            break
    if stale_pixels != 0:
        problems.append(f"{stale_pixels} pixels of the screen canvas are not the picture enlarged")
    return problems


def fmt(numbers):
    return "(" + ", ".join(f"{n:.1f}" for n in numbers) + ")"


class LayoutTest(BrowserTest):

    def test_picture_whole_as_large_as_fits_and_current_at_every_size(self):
        """Catches a picture cut, squeezed or left tiny by the controls in a small or portrait
        window, off centre, blurred on a high-DPI screen, or left stale (in part or whole) after
        a resize, a change of devicePixelRatio, full screen and back, or a partial redraw."""
        self.problems = []
        self.browser.load("kivo.html")
        self.browser.wait_idle("the title")
        for width, height, ratio in LAYOUT_VIEWPORTS:
            self.browser.emulate_viewport(width, height, ratio)
            self.check_layout((4, 3), f"a {width} x {height} viewport at devicePixelRatio {ratio}")
        # The menu bar's highlight moves: only a part of the picture is drawn again.
        self.press(["Enter"], "the main menu")
        self.press(["Down"], "the main menu's second line")
        self.check_layout((4, 3), "after the menu's highlight moved")
        self.browser.end_viewport_emulation()
        self.browser.toggle_fullscreen()
        self.browser.wait_for(lambda: self.browser.layout()["fullscreen"], "full screen")
        self.check_layout((4, 3), "in full screen")
        self.press(["Up"], "the main menu's first line in full screen")
        self.check_layout((4, 3), "in full screen after the menu's highlight moved")
        self.browser.toggle_fullscreen()
        self.browser.wait_for(lambda: not self.browser.layout()["fullscreen"], "no full screen")
        self.check_layout((4, 3), "back from full screen")
        self.browser.load("kivo.html?aspect=0")
        self.browser.wait_idle("the title with square pixels")
        for width, height, ratio in SQUARE_PIXEL_VIEWPORTS:
            self.browser.emulate_viewport(width, height, ratio)
            self.check_layout((16, 10), f"square pixels in a {width} x {height} viewport at "
                                        f"devicePixelRatio {ratio}")
        if self.problems:
            self.browser.fail("\n".join(self.problems))

    def check_layout(self, aspect, when):
        """Waits a while for the page to lay the picture out, then notes what is wrong."""
        deadline = time.monotonic() + LAYOUT_SECONDS
        while True:
            layout = self.browser.layout()
            problems = layout_problems(layout, aspect, self.browser.stale_pixels())
            if not problems or time.monotonic() > deadline:
                break
            time.sleep(web.POLL_SECONDS)
        if problems:
            self.browser.keep_screenshot()
            self.problems.append(f"{when}: {'; '.join(problems)} (layout {layout})")


if __name__ == "__main__":
    unittest.main()
