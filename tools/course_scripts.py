#!/usr/bin/env python3
# @file Writes the key scripts in tools/courses/ that paint the shipped courses in kivomake.
"""How the shipped courses are made.

Each course is a set of walls (lines of blocked cells, painted with the pen), finish lines (one Z
per cell) and a start. A script starts kivomake's New Course, paints the course and saves it under
the course's file name. Run it headless in the directory that should receive the course file:

    KIVO_HOST=headless KIVO_KEYS=tools/courses/sunday.keys build/kivomake

The editor reads one key per pass of its loop, one count of virtual time each, so the presses go
in batches of at most 15 (the keyboard queue) with a wait of 15 counts after each.
Run it from anywhere; it rewrites the scripts beside it in tools/courses/.
"""

import pathlib

COLUMNS, ROWS = 320, 146
LAST_X, LAST_Y = COLUMNS - 1, ROWS - 1
BATCH = 15

# The field's own border, painted into the course so that it is closed with the walls off too.
BORDER = [(0, 0), (LAST_X, 0), (LAST_X, LAST_Y), (0, LAST_Y), (0, 0)]

COURSES = [
    {
        "name": "Sunday Drive",
        "file": "sunday",
        "walls": [
            BORDER,
            [(0, 73), (269, 73)],  # the divider: out along the top, back along the bottom
            [(110, 1), (110, 45)],
            [(200, 30), (200, 72)],
            [(160, 100), (160, 144)],
        ],
        "finishes": [[(30, 74), (30, 144)]],
        "start": (30, 56, 4),
    },
    {
        "name": "Switchback",
        "file": "switchback",
        "walls": [
            BORDER,
            [(50, 0), (50, 115)],
            [(100, 30), (100, 145)],
            [(150, 0), (150, 115)],
            [(200, 30), (200, 145)],
            [(250, 0), (250, 115)],
            # a shelf across every lane but the first and the last, open on alternate sides
            [(51, 70), (80, 70)],
            [(120, 70), (149, 70)],
            [(151, 70), (180, 70)],
            [(220, 70), (249, 70)],
        ],
        "finishes": [[(251, 100), (318, 100)]],
        "start": (25, 10, 2),
    },
    {
        "name": "Needle's Eye",
        "file": "needle",
        "walls": [
            BORDER,
            # four bands joined by gaps of ten cells at alternate ends
            [(0, 36), (308, 36)],
            [(11, 72), (319, 72)],
            [(0, 108), (308, 108)],
            # in every band three posts leave passages of ten cells, by turns on either side
            [(80, 1), (80, 25)],
            [(150, 11), (150, 35)],
            [(220, 1), (220, 25)],
            [(240, 37), (240, 61)],
            [(160, 47), (160, 71)],
            [(80, 37), (80, 61)],
            [(80, 73), (80, 97)],
            [(160, 83), (160, 107)],
            [(240, 73), (240, 97)],
            [(240, 109), (240, 134)],
            [(160, 119), (160, 144)],
            [(80, 109), (80, 134)],
        ],
        "finishes": [[(20, 109), (20, 144)]],
        "start": (8, 18, 4),
    },
]


class Painter:
    """Collects the editor's key presses while following its cursor."""

    def __init__(self):
        self.x, self.y = 10, 10  # where the editor's cursor starts
        self.keys = []

    def step(self, key):
        dx, dy = {"Left": (-1, 0), "Right": (1, 0), "Up": (0, -1), "Down": (0, 1)}[key]
        assert 0 <= self.x + dx <= LAST_X and 0 <= self.y + dy <= LAST_Y
        self.x, self.y = self.x + dx, self.y + dy
        self.keys.append(key)

    def go_to(self, x, y):
        while self.x != x:
            self.step("Right" if x > self.x else "Left")
        while self.y != y:
            self.step("Down" if y > self.y else "Up")

    def wall(self, points):
        """Blocks every cell of the line through the points, its last one included."""
        self.go_to(*points[0])
        self.keys.append("Space")
        for x, y in points[1:]:
            self.go_to(x, y)
        # The pen marks the cells it leaves: one more step marks the last cell too.
        for key, inside in (("Right", self.x < LAST_X), ("Down", self.y < LAST_Y),
                            ("Left", self.x > 0), ("Up", self.y > 0)):
            if inside:
                self.step(key)
                break
        self.keys.append("Space")

    def finish(self, first, last):
        (x1, y1), (x2, y2) = first, last
        for x in range(min(x1, x2), max(x1, x2) + 1):
            for y in range(min(y1, y2), max(y1, y2) + 1):
                self.go_to(x, y)
                self.keys.append("z")

    def start(self, x, y, direction):
        self.go_to(x, y)
        self.keys += ["e", str(direction), "Enter"]


def script(course):
    painter = Painter()
    for points in course["walls"]:
        painter.wall(points)
    for first, last in course["finishes"]:
        painter.finish(first, last)
    painter.start(*course["start"])
    painter.keys += ["s"] + list(course["file"])

    lines = [
        f"# @file Paints the course \"{course['name']}\" in kivomake and saves it as {course['file']}.crs.",
        "# Written by tools/course_scripts.py; change the course there and run it again.",
        "# The title, then New Course, typed while the menu slides in.",
        "sync",
        "press Enter",
        "wait 100",
        "press Enter",
        "wait 20000",
    ]
    keys = painter.keys
    for first in range(0, len(keys), BATCH):
        lines.append("press " + " ".join(keys[first:first + BATCH]))
        lines.append(f"wait {BATCH}")
    # The Enter that saves comes once the file name question waits for it: a script whose last
    # press reaches a loop that has polled for long without a pause is ended before it is read.
    lines[-1] = "wait 100"
    lines.append("press Enter")
    return "\n".join(lines) + "\n"


def main():
    folder = pathlib.Path(__file__).resolve().parent / "courses"
    folder.mkdir(exist_ok=True)
    for course in COURSES:
        (folder / f"{course['file']}.keys").write_text(script(course))


if __name__ == "__main__":
    main()
