"""The browser host's other ways in: the touch controls, game controllers through the Gamepad API,
and the pause when the page is hidden."""

import functools
import pathlib
import tempfile
import time
import unittest

import webharness as web

SERVER = None

FIELD_ROWS = 146
FIELD_COLUMNS = 320
START_ROW = 72  # both heads start on this row, player 1 heading right, player 2 left
# Two people, no computer, at a slow pace (3000 counts of 10 us a step), so that a race lasts
# long enough for the steps below on a busy machine: the heads meet after some 8 s.
TWO_HUMANS = (10, 1, 76, 54, 0, 1, 3000, 0, 0, 0)
PAUSE_SECONDS = 2.0
IDLE_SECONDS = 5.0


# The rows player 1's and player 2's colours take on the field: [lowest, highest] for each, or
# null for a colour not there.
TRAIL_ROWS_JS = """
const colours = arguments[0];
const source = document.getElementById('screen-source');
const copy = document.createElement('canvas');
copy.width = 320; copy.height = %d;
const context = copy.getContext('2d');
context.drawImage(source, 0, 0);
const d = context.getImageData(0, 0, 320, %d).data;
const rows = colours.map(() => null);
for (let i = 0; i < d.length; i += 4) {
  const y = Math.floor(i / 4 / 320);
  colours.forEach((c, k) => {
    if (d[i] === c[0] && d[i + 1] === c[1] && d[i + 2] === c[2])
      rows[k] = rows[k] ? [Math.min(rows[k][0], y), Math.max(rows[k][1], y)] : [y, y];
  });
}
return rows;
""" % (FIELD_ROWS, FIELD_ROWS)

# The centre of an element, in CSS pixels of the viewport.
CENTRE_JS = """
const box = document.querySelector(arguments[0]).getBoundingClientRect();
return [box.left + box.width / 2, box.top + box.height / 2];
"""

# As tests/web/test_web.py makes the page scrollable: only the page's own handling then stands
# between a drag and a scroll.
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


# The picture's, the screen area's and every touch button's box (left, top, right, bottom), with
# the viewport's size; a button's box has a fifth value, whether a touch at its centre is its.
TOUCH_LAYOUT_JS = """
const box = (element) => { const r = element.getBoundingClientRect();
                           return [r.left, r.top, r.right, r.bottom]; };
const touched = (element) => { const [l, t, r, b] = box(element);
                               const there = document.elementFromPoint((l + r) / 2, (t + b) / 2);
                               return there !== null && element.contains(there); };
return {picture: box(document.getElementById('screen')),
        area: box(document.getElementById('screen-area')),
        buttons: Array.from(document.querySelectorAll('#touch-controls button'),
                            (b) => [...box(b), touched(b)]),
        viewport: [innerWidth, innerHeight]};
"""
# Portrait and landscape, a phone's and a tablet's, as the issue tried them.
TOUCH_VIEWPORTS = ((500, 701), (1280, 800), (360, 740), (740, 360))
LAYOUT_TOLERANCE = 2.0


def touch_layout_problems(layout):
    """What keeps the picture from being whole, as large as its area allows and centred there,
    beside touch buttons that are all on the page, none over it and none under another element."""
    problems = [] if layout["buttons"] else ["no touch buttons are shown"]
    (left, top, right, bottom), (a_left, a_top, a_right, a_bottom) = layout["picture"], layout["area"]
    width, height = right - left, bottom - top
    if left < a_left - LAYOUT_TOLERANCE or top < a_top - LAYOUT_TOLERANCE or \
            right > a_right + LAYOUT_TOLERANCE or bottom > a_bottom + LAYOUT_TOLERANCE:
        problems.append("the picture is not whole in its area")
    if min(a_right - a_left - width, a_bottom - a_top - height) > LAYOUT_TOLERANCE:
        problems.append("the picture is smaller than its area allows")
    if abs((left - a_left) - (a_right - right)) > LAYOUT_TOLERANCE or \
            abs((top - a_top) - (a_bottom - bottom)) > LAYOUT_TOLERANCE:
        problems.append("the picture is off centre")
    if width < 0.3 * layout["viewport"][0] and height < 0.3 * layout["viewport"][1]:
        problems.append(f"the picture is tiny ({width:.0f} x {height:.0f})")
    view_width, view_height = layout["viewport"]
    for b_left, b_top, b_right, b_bottom, touched in layout["buttons"]:
        if b_left < 0 or b_top < 0 or b_right > view_width or b_bottom > view_height:
            problems.append(f"a touch button at {b_left:.0f}, {b_top:.0f} is off the page")
        elif not touched:
            problems.append(f"a touch button at {b_left:.0f}, {b_top:.0f} is under another element")
        if b_left < right and b_right > left and b_top < bottom and b_bottom > top:
            problems.append(f"a touch button at {b_left:.0f}, {b_top:.0f} is over the picture")
    return problems


def setUpModule():
    global SERVER
    SERVER = web.SiteServer()


def tearDownModule():
    SERVER.close()


@functools.cache
def game_reference():
    return web.run_headless("kivo", "game.keys", web.shipped_files(), "game-input")


class InputTest(unittest.TestCase):
    """A fresh browser profile per test, with a two-person kivo.cfg kept in its storage."""

    def setUp(self):
        self.browser = web.Browser(SERVER, self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.browser.close)
        palette = game_reference().shot("title.png").palette
        self.colours = (palette[TWO_HUMANS[2]], palette[TWO_HUMANS[3]])

    def keep_two_humans(self):
        """Uploads the two-person kivo.cfg and waits until the browser has stored it; the next
        page reads it as the match starts."""
        folder = pathlib.Path(tempfile.mkdtemp(dir=web.ARTEFACTS))
        settings = (",".join(map(str, TWO_HUMANS)) + "\r\n").encode()
        (folder / "kivo.cfg").write_bytes(settings)
        self.browser.upload(folder / "kivo.cfg")
        self.browser.wait_for(
            lambda: self.browser.stored_files().get("/kivo/kivo.cfg") == settings,
            "the uploaded kivo.cfg in the browser's storage")

    def trail_rows(self):
        return self.browser.js(TRAIL_ROWS_JS, [list(c) for c in self.colours])

    def wait_heads_on_start_row(self):
        """Waits until both heads have left a trail, both still on the start row."""
        rows = self.browser.wait_for(
            lambda: (r := self.trail_rows())[0] and r[1] and r, "both heads on the field")
        self.assertEqual(rows, [[START_ROW, START_ROW], [START_ROW, START_ROW]],
                         "the trails at the start of the race")

    def wait_both_turned(self, what):
        """Player 1 turned down and player 2 up: the trails leave the start row both ways."""
        self.browser.wait_for(
            lambda: (r := self.trail_rows())[0] and r[1] and r[0][1] > START_ROW + 2
            and r[1][0] < START_ROW - 2, f"player 1's trail going down and player 2's going up "
            f"after {what} (last rows {self.trail_rows()})")

    def to_the_race(self, press):
        """From the title through the main menu's Begin into the race, each step with press."""
        self.browser.wait_idle("the title")
        press("Enter")
        self.browser.wait_idle("the main menu")
        press("Down")
        self.browser.wait_idle("Begin chosen in the main menu")
        self.browser.compare(game_reference().shot("menu-begin.png"), "Begin chosen")
        press("Enter")
        self.wait_heads_on_start_row()


class TouchTest(InputTest):
    """The touch controls, as a touch screen's browser shows them, touched through DevTools."""

    def setUp(self):
        super().setUp()
        self.browser.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled",
                                            {"enabled": True, "maxTouchPoints": 5})

    def centre(self, selector):
        return self.browser.js(CENTRE_JS, selector)

    def touch(self, kind, points):
        self.browser.driver.execute_cdp_cmd("Input.dispatchTouchEvent", {
            "type": kind,
            "touchPoints": [{"x": x, "y": y, "id": i} for i, (x, y) in enumerate(points)]})

    def tap(self, *selectors, hold=0.0):
        """Touches the buttons together, holds them, lets go."""
        self.touch("touchStart", [self.centre(s) for s in selectors])
        if hold:
            time.sleep(hold)
        self.touch("touchEnd", [])

    def test_two_pads_steer_both_players_at_once(self):
        """Catches touch controls not shown on a touch screen, a touch that gives no key or a
        key other than its button's, a held touch that repeats, and two touches at once of which
        only one steers."""
        browser = self.browser
        browser.load("kivo.html")
        self.assertTrue(browser.js("return kivoHost.touchControlsShown;"),
                        "no touch controls on a touch screen")
        self.keep_two_humans()
        browser.load("kivo.html")
        buttons = {"Enter": "#touch-side-2 [data-code=Enter]",
                   "Down": "#touch-pad-arrows [data-code=ArrowDown]"}
        # Down held for a second and a half: one press moves the menu's bar one line, as the
        # headless picture of one Down has it; a repeat would move it on.
        self.to_the_race(lambda key: self.tap(buttons[key], hold=1.5 if key == "Down" else 0))
        self.tap("#touch-pad-wasd [data-code=KeyS]", "#touch-pad-arrows [data-code=ArrowUp]")
        self.wait_both_turned("two touches at once")

    def test_the_configuration_pages_turn_by_touch(self):
        """Catches a game page whose touch controls cannot reach the second configuration page:
        PgDn and PgUp touched there turn the pages as the keys do."""
        reference = web.run_headless("kivo", "config_pages.keys", web.shipped_files(),
                                     "config-pages")
        browser = self.browser
        browser.load("kivo.html")
        enter = "#touch-side-2 [data-code=Enter]"
        browser.wait_idle("the title")
        self.tap(enter)
        browser.wait_idle("the main menu")
        self.tap(enter)
        browser.wait_idle("the first configuration page")
        browser.compare(reference.shot("config.png"), "the first configuration page")
        self.tap("[data-code=PageDown]")
        browser.wait_idle("the second configuration page")
        browser.compare(reference.shot("config-page2.png"), "PgDn touched")
        self.tap("[data-code=PageUp]")
        browser.wait_idle("the first configuration page again")
        browser.compare(reference.shot("config.png"), "PgUp touched")

    def test_touches_neither_scroll_nor_zoom_the_page(self):
        """Catches pads that let a drag scroll the page or a pinch zoom it."""
        browser = self.browser
        browser.load("kivo.html")
        browser.wait_idle("the title")
        browser.js(MAKE_PAGE_SCROLL_JS)
        # A drag on the picture scrolls the page made scrollable: the check below can fail.
        x, y = self.centre("#screen")
        self.drag([(x, y)], [(x, y - 300)])
        browser.wait_for(lambda: browser.js("return window.scrollY;") > 0,
                         "a drag on the picture to scroll the page made scrollable", timeout=5)
        # Back to the top, once the drag's fling has run out.
        browser.wait_for(lambda: browser.js("window.scrollTo(0, 0); return window.scrollY;") == 0,
                         "the page back at the top")
        pads = [self.centre("#touch-pad-wasd [data-code=KeyS]"),
                self.centre("#touch-pad-arrows [data-code=ArrowDown]")]
        before = browser.js("return [window.scrollY, visualViewport.scale];")
        self.drag(pads, [(px, py - 300) for px, py in pads])
        self.drag(pads, [(pads[0][0] - 200, pads[0][1]), (pads[1][0] + 200, pads[1][1])])
        # Whatever the browser would do with the drags it does by its next frames.
        browser.js("return new Promise((done) => requestAnimationFrame(() => "
                   "requestAnimationFrame(done)));")
        self.assertEqual(browser.js("return [window.scrollY, visualViewport.scale];"), before,
                         "window.scrollY and visualViewport.scale after drags and a pinch on the "
                         "pads")

    def test_picture_whole_beside_or_below_the_controls(self):
        """Catches touch controls that cut, cover or shrink the picture more than their room
        needs, or that fall off the page or under the bar, in portrait or landscape, on both
        pages."""
        browser = self.browser
        problems = []
        for page, (width, height) in [(page, size) for page in ("kivo.html", "kivomake.html")
                                      for size in TOUCH_VIEWPORTS]:
            if browser.driver.current_url != SERVER.url(page):
                browser.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
                browser.load(page)
                browser.wait_idle(f"{page}: the title")
            browser.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
            deadline = time.monotonic() + 5
            while (found := touch_layout_problems(layout := browser.js(TOUCH_LAYOUT_JS))) and \
                    time.monotonic() < deadline:
                time.sleep(web.POLL_SECONDS)
            problems += [f"{page} {width} x {height}: {problem} (layout {layout})"
                         for problem in found]
        self.assertEqual(problems, [])

    def test_idle_title_cpu_with_the_touch_controls(self):
        """Catches touch controls (or the controllers' reading) that keep an idle page busy; the
        renderer's CPU on the title is printed."""
        browser = self.browser
        browser.load("kivo.html")
        self.assertTrue(browser.js("return kivoHost.touchControlsShown;"))
        browser.wait_idle("the title waiting for a key")
        before, started = browser.process_cpu_seconds(), time.monotonic()
        time.sleep(IDLE_SECONDS)  # the measuring window
        after, seconds = browser.process_cpu_seconds(), time.monotonic() - started
        shares = web.cpu_percent_by_kind(before, after, seconds)
        print(f"\n  idle title with the touch controls: renderer {shares.get('renderer', 0):.2f} % "
              f"of a core over {seconds:.2f} s; every Chromium process "
              f"{sum(shares.values()):.2f} %", end="")
        self.assertTrue(browser.state()["waiting"], "the title stopped waiting for a key")
        self.assertLess(shares.get("renderer", 0.0), 50, "the renderer spins while the title waits")

    def tap_key(self, code, times=1):
        for _ in range(times):
            self.tap(f"#touch-controls [data-code={code}]")

    def cdp(self, command, **parameters):
        return self.browser.driver.execute_cdp_cmd(command, parameters)

    def key(self, key, code, key_code, text=""):
        """A key going down and up as the browser gets it from a keyboard (a phone's gives key
        Unidentified and keyCode 229 for its letters)."""
        down = {"type": "keyDown" if text else "rawKeyDown", "key": key, "code": code,
                "windowsVirtualKeyCode": key_code, "nativeVirtualKeyCode": key_code}
        if text:
            down.update(text=text, unmodifiedText=text)
        self.cdp("Input.dispatchKeyEvent", **down)
        self.cdp("Input.dispatchKeyEvent", type="keyUp", key=key, code=code,
                 windowsVirtualKeyCode=key_code, nativeVirtualKeyCode=key_code)

    def focused(self):
        return self.browser.js("return document.activeElement.id;")

    def test_a_course_made_and_saved_by_touch_under_a_typed_name(self):
        """Catches a Keyboard button that does not give the device's keyboard a text input, or
        whose focus scrolls or zooms the page; text typed there (several characters in one go,
        after a phone's keydown 229, composed, or with a keyboard's key) that is lost or pressed
        twice; a Backspace (an input event's or a key's) that does not take back one character;
        an input that keeps what was typed; a keyboard's Enter that does not end the answer; and
        a touch pad or key that stops working while the device's keyboard is up."""
        browser = self.browser
        browser.load("kivomake.html")
        self.assertTrue(browser.js("return kivoHost.touchControlsShown;"),
                        "no touch controls on a touch screen")
        browser.wait_idle("the editor's title")
        self.tap_key("Enter")
        browser.wait_idle("the editor's menu")
        self.tap_key("Enter")  # New Course
        browser.wait_idle("the empty course")
        x, y = EDITOR_START
        # A wall of three cells, the pen lifted on the fourth, then two cells down to the start.
        self.tap_key("Space")
        self.tap_key("ArrowRight", 3)
        self.tap_key("Space")
        self.tap_key("ArrowDown", 2)
        self.tap_key("KeyE")
        browser.wait_idle("the direction's question")
        # Scrollable, so that a focus that brought the input into view would show.
        self.assertGreater(browser.js(LENGTHEN_PAGE_JS), browser.js("return innerHeight;") + 1000,
                           "the page could not be made taller than the window")
        before = browser.js(SCROLL_AND_ZOOM_JS)
        self.tap_key("Keyboard")
        self.assertEqual(self.focused(), "touch-text", "the focus after the Keyboard button")
        self.cdp("Input.insertText", text="4")
        self.tap_key("Enter")  # the touch key, the device's keyboard still up
        browser.wait_idle("the start given its direction")
        scroll_and_zoom = browser.js(SCROLL_AND_ZOOM_JS)
        self.assertEqual(scroll_and_zoom[:4], before[:4],
                         "window.scrollY, the scrolling element's scrollTop, visualViewport.scale "
                         "and offsetTop before the Keyboard button and after typing")
        self.assertGreaterEqual(scroll_and_zoom[4], 16, "the text input's font size (iOS zooms "
                                "into a focused input in a smaller one)")
        self.assertEqual(self.focused(), "touch-text", "the focus after touch keys")
        self.tap_key("ArrowRight", 4)
        self.key("ArrowRight", "ArrowRight", 39)  # a keyboard's key, the text input focused
        self.tap_key("KeyZ")
        self.tap_key("Keyboard")
        self.assertEqual(self.focused(), "screen", "the focus after the Keyboard button again")
        self.tap_key("KeyS")
        self.tap_key("Keyboard")
        self.assertEqual(self.focused(), "touch-text", "the focus after the Keyboard button")
        browser.wait_idle("the file name's question")
        self.cdp("Input.insertText", text="Tapx")
        browser.js(BACKSPACE_INPUT_JS)
        self.key("p", "KeyP", 80, "p")
        self.key("Unidentified", "", 229)
        self.cdp("Input.insertText", text="e")
        self.cdp("Input.imeSetComposition", text="d", selectionStart=1, selectionEnd=1)
        self.cdp("Input.insertText", text="d")
        self.key("s", "KeyS", 83, "s")
        browser.wait_idle("the name typed so far")
        self.assertEqual(browser.js("return document.getElementById('touch-text').value;"), "",
                         "what the text input holds once typed")
        self.key("Backspace", "Backspace", 8)
        self.key("Enter", "Enter", 13, "\r")
        browser.wait_for(lambda: browser.state()["ended"], "kivomake to end after the save")
        painted = {(x, y): 1, (x + 1, y): 1, (x + 2, y): 1, (x + 3, y + 2): 2, (x + 8, y + 2): 3}
        self.assertEqual(browser.read_file("Tapped.crs"),
                         course_file_bytes((x + 3, y + 2, 4), painted),
                         f"Tapped.crs; the game directory holds {browser.files()}")

    def drag(self, starts, ends, steps=10):
        self.touch("touchStart", starts)
        for step in range(1, steps + 1):
            self.touch("touchMove", [(sx + (ex - sx) * step / steps, sy + (ey - sy) * step / steps)
                                     for (sx, sy), (ex, ey) in zip(starts, ends)])
        # Held still at the end: no fling goes on after the drag.
        time.sleep(0.2)
        self.touch("touchMove", ends)
        self.touch("touchEnd", [])


# The page made scrollable with its layout kept: a tall element out of the flow, and overflow
# visible, so that a focus on an element out of view could scroll the page.
LENGTHEN_PAGE_JS = """
for (const element of [document.documentElement, document.body])
  element.style.overflow = 'visible';
const spacer = document.createElement('div');
spacer.style.cssText = 'position: absolute; top: 0; left: 0; width: 1px; height: 5000px;';
document.body.appendChild(spacer);
return document.scrollingElement.scrollHeight;
"""
# The page's scroll and zoom, and the text input's font size in CSS pixels.
SCROLL_AND_ZOOM_JS = """
const input = document.getElementById('touch-text');
return [window.scrollY, document.scrollingElement.scrollTop, visualViewport.scale,
        visualViewport.offsetTop, parseFloat(getComputedStyle(input).fontSize)];
"""
# A Backspace as a phone's keyboard gives it: an input event alone, no key event.
BACKSPACE_INPUT_JS = """
const input = document.getElementById('touch-text');
input.dispatchEvent(new InputEvent('beforeinput', {inputType: 'deleteContentBackward',
                                                   bubbles: true, cancelable: true}));
"""
# The editor's cursor starts at (10, 10).
EDITOR_START = (10, 10)


def course_file_bytes(start, cells):
    """A course file as the editor writes it: the start record, then every cell of the field,
    row by row, as a blank, its value, a blank and a comma, with no line end."""
    head = ",".join(str(v) for v in start).encode() + b"\r\n"
    return head + b"".join(b" %d ," % cells.get((x, y), 0)
                           for y in range(FIELD_ROWS) for x in range(FIELD_COLUMNS))


class GamepadTest(InputTest):
    """Game controllers: stand-ins for the Gamepad API's, plugged in and out as the page runs."""

    def pads(self, script, *args):
        return self.browser.js("return kivoTestPads." + script, *args)

    def frames(self, count=3):
        """Waits for the page's animation frames: the controllers are read once each."""
        self.pads(f"frames({count})")

    def press_button(self, pad, button):
        self.pads(f"button({pad}, {button}, true)")
        self.frames()
        self.pads(f"button({pad}, {button}, false)")
        self.frames()

    def move_stick(self, pad, axis, values):
        for value in values:
            self.pads(f"axis({pad}, {axis}, {value})")
            self.frames()

    def test_both_pads_the_stick_and_plugging_in_and_out(self):
        """Catches a controller map other than the window host's (A Enter, d-pad and stick the
        menus' arrows, the first controller player 1 in a race, the second player 2), a stick
        that presses more than once per crossing, a controller plugged in later that does
        nothing, a freed player slot not given to the next controller plugged in, and a page
        that goes on reading controllers when none is left."""
        browser = self.browser
        browser.load("kivo.html")
        self.keep_two_humans()
        browser.run_before_pages(web.GAMEPADS_JS)
        browser.load("kivo.html")
        browser.wait_idle("the title")
        reads = self.pads("reads")
        self.frames()
        self.assertEqual(self.pads("reads"), reads, "controllers read while none is plugged in")
        reference = game_reference()
        self.pads("plug(0)")
        self.press_button(0, 0)  # A
        browser.wait_idle("the main menu after A")
        browser.compare(reference.shot("menu.png"), "the main menu after A")
        # Down and back through the middle to the centre, lingering by the thresholds: one Down.
        self.move_stick(0, 1, [0.3, 0.6, 1.0, 0.9, 0.4, 0.32, 0.4, 0.2, 0.0])
        browser.wait_idle("the main menu after the stick went down and came back")
        browser.compare(reference.shot("menu-begin.png"), "one Down from the stick")
        self.pads("plug(1)")
        self.press_button(1, 12)  # the second controller's d-pad up
        browser.wait_idle("the main menu after the second controller's up")
        browser.compare(reference.shot("menu.png"), "Up from the second controller")
        # The first controller unplugged: its slot goes to the next one plugged in.
        self.pads("unplug(0)")
        self.pads("plug(2)")
        self.press_button(2, 13)  # d-pad down
        browser.wait_idle("Begin chosen by the third controller")
        self.press_button(1, 9)  # Start
        self.wait_heads_on_start_row()
        self.press_button(2, 13)  # player 1 down
        self.move_stick(1, 1, [-1.0])  # player 2 up
        self.wait_both_turned("the controllers of players 1 and 2")
        self.pads("unplug(1)")
        self.pads("unplug(2)")
        self.frames()
        reads = self.pads("reads")
        self.frames(5)
        self.assertEqual(self.pads("reads"), reads,
                         "the page went on reading controllers once none was left")


class PauseTest(InputTest):
    """The page paused while it is hidden, as the window host pauses without the focus."""

    def sample(self):
        return {"frame": self.browser.frame(), **self.browser.js(
            "return {pauses: kivoHost.pauses, clock: kivoHost.clock, paused: kivoHost.paused, "
            "now: performance.now()};"),
            "rows": self.trail_rows()}

    def hide_and_show(self):
        """Another tab over the page, then the page again."""
        driver = self.browser.driver
        page = driver.current_window_handle
        driver.switch_to.new_window("tab")
        driver.get("about:blank")
        driver.close()
        driver.switch_to.window(page)

    def test_hidden_page_stands_still_and_the_resuming_key_is_not_queued(self):
        """Catches a race that goes on (its Waits, its picture, the program's clock) while the
        page is hidden and after until a key, a page that does not say it is paused, and a
        resuming key that steers."""
        browser = self.browser
        browser.load("kivo.html")
        self.keep_two_humans()
        browser.load("kivo.html")
        self.to_the_race(lambda key: browser.send([key]))
        self.hide_and_show()
        notice = browser.driver.find_elements(web.By.ID, "paused")
        self.assertTrue(notice and notice[0].is_displayed() and
                        notice[0].text == "Paused: press a key",
                        "the page does not say that it is paused")
        before = self.sample()
        time.sleep(PAUSE_SECONDS)
        after = self.sample()
        self.assertTrue(before["paused"] and after["paused"], "the page is not paused")
        for what in ("pauses", "clock", "rows"):
            self.assertEqual(after[what], before[what], f"{what} moved during the pause")
        self.assertEqual(after["frame"], before["frame"], "the picture moved during the pause")
        # The key that ends the pause would turn player 1 down.
        browser.send(["s"])
        browser.wait_for(lambda: not browser.js("return kivoHost.paused;"), "the end of the pause")
        moving = browser.wait_for(
            lambda: (s := self.sample())["pauses"] >= before["pauses"] + 20 and s,
            "the race going on after the pause")
        self.assertEqual(moving["rows"][0], [START_ROW, START_ROW],
                         "the key that ended the pause steered player 1")
        real, program = moving["now"] - before["now"], moving["clock"] - before["clock"]
        self.assertGreaterEqual(real - program, 1000 * PAUSE_SECONDS,
                                f"the program's clock ran {program:.0f} ms of {real:.0f} ms with "
                                f"a pause of {PAUSE_SECONDS} s in them")
        browser.send(["s"])
        browser.wait_for(lambda: self.trail_rows()[0][1] > START_ROW + 2,
                         "player 1 going down after a key once the pause is over")


if __name__ == "__main__":
    unittest.main()
