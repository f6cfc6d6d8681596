"""The browser build of kivo and kivomake, driven through Chromium and checked against the
headless host."""

import functools
import pathlib
import tempfile
import time
import unittest

import webharness as web
from webharness import text_area

SERVER = None

FIELD_ROWS, FIELD_COLUMNS = 146, 320
PACE_WINDOW_SECONDS = 3.0
IDLE_SECONDS = 5.0
# A NORMAL tick is two player steps of one Pause each (no major delay); at the shipped delay of
# 1000 counts of 10 us a Pause lasts 10 ms, so a tick 20 ms: 50 ticks, 100 Wait calls a second.
WAITS_PER_TICK = 2
TICKS_PER_SECOND = 50.0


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


def obstacle_files(course):
    """The game directory of an OBSTACLE run with the new course listed after the shipped ones."""
    files = web.shipped_files()
    shipped_index = files["coarses.dat"]
    count, rest = shipped_index.split(b"\r\n", 1)
    files["coarses.dat"] = b"%d\r\n" % (int(count) + 1) + rest + b"Web Test,WebTest.crs\r\n"
    settings = shipped_settings()
    # As the configuration pages leave them after a switch to OBSTACLE.
    settings[0], settings[1], settings[3], settings[5], settings[7], settings[8] = 1, 1, 0, 2, 0, 0
    files["kivo.cfg"] = (",".join(map(str, settings)) + "\r\n").encode()
    files["WebTest.crs"] = course
    return files


@functools.cache
def obstacle_reference():
    return web.run_headless("kivo", "obstacle.keys",
                            obstacle_files(editor_reference().file("WebTest.crs")), "obstacle")


def parse_course(data):
    """A course file's start record and its cells, row by row."""
    head, cells = data.split(b"\r\n", 1)
    values = [int(v) for v in cells.split(b",")[:-1]]
    return [int(v) for v in head.split(b",")], values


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
        self.addCleanup(self.keep_screenshot_after_failure)

    def keep_screenshot_after_failure(self):
        """A failed assertion of the test itself also leaves a screenshot behind."""
        result = getattr(self._outcome, "result", None)
        failed = [test for test, _ in result.failures + result.errors] if result else []
        if self in failed and self.browser.failures == 0:
            print(f"\n  {self.browser.keep_screenshot()}")


class GameTest(BrowserTest):

    def test_menus_race_and_score_match_headless(self):
        """Catches a broken key map (Enter, Esc, Down, w/s/d, +), wrong colours or glyphs on the
        title, menus and configuration page, a race that does not run, runs at the wrong pace or
        never ends, and a settings file the game fails to write."""
        reference = game_reference()
        settings = shipped_settings()
        self.assertEqual((settings[5], settings[6], settings[9]), (1, 1000, 0),
                         "the pace below assumes the shipped NORMAL game, delay 1000, no major "
                         "delay")
        p1_colour, p2_colour = settings[2:4]
        palette = reference.shot("title.png").palette
        self.colours = (palette[p1_colour], palette[p2_colour])
        hooks = {"race": self.steer_and_time_race, "score": self.check_saved_settings}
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

    def race_sample(self):
        """The trail colours' pixel counts with the Pause count and the clock, in one go."""
        return self.browser.counts(self.colours)

    def wait_pauses(self, pauses, what):
        # Only the cheap state is polled: a busy page would slow the race it times.
        return self.browser.wait_for(
            lambda: (state := self.browser.state())["pauses"] >= pauses and state, what)

    def steer_and_time_race(self):
        """Player 1 goes down, then right along the bottom, away from the computer, so that the
        race lasts beyond the timing window; afterwards + and up end it sooner."""
        start = self.browser.wait_for(
            lambda: (s := self.race_sample())["counts"][0] > 0 and s["counts"][1] > 0 and s,
            "both heads in their colours on the field")
        self.wait_pauses(start["pauses"] + 2 * WAITS_PER_TICK, "the race's first ticks")
        frame_before = self.browser.frame()
        first = self.race_sample()
        self.browser.send(["s"])
        self.wait_pauses(first["pauses"] + 50 * WAITS_PER_TICK, "50 ticks of the race")
        self.browser.send(["d"])
        self.browser.wait_for(
            lambda: self.browser.state()["now"] - first["now"] >= PACE_WINDOW_SECONDS * 1000,
            "the end of the timing window")
        last = self.race_sample()
        frame_after = self.browser.frame()
        self.browser.send(["+", "w"])
        self.check_race(first, last, frame_before, frame_after)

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

    def check_saved_settings(self):
        self.assertEqual(self.browser.read_file("kivo.cfg"), game_reference().file("kivo.cfg"),
                         "kivo.cfg after the race (+ pressed) differs from the headless run's")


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


if __name__ == "__main__":
    unittest.main()
