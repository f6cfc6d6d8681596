"""Two people behind two home routers play a whole match through kivo-relay with the browser game
as the host: tests/host/share/home_routers_test.sh in its browser mode, with the site, the relay
and the match's guest of the native build. The script makes network namespaces, so it needs root:
elsewhere, and where namespaces cannot be made, it says why and the test is skipped."""

import subprocess
import unittest

import webharness as web

SCRIPT = web.REPO / "tests" / "host" / "share" / "home_routers_test.sh"
KIVO_RELAY = web.NATIVE / "host" / "share" / "relay" / "kivo-relay"
MATCH_GUEST = web.NATIVE / "tests" / "match_guest"
SKIP_STATUS = 77
# The script bounds each of its waits; this only stops a script that hangs all the same.
SCRIPT_SECONDS = 300


class HomeRoutersTest(unittest.TestCase):
    # The guest tells a running race from a screen that waits for a key by its picture standing
    # still: a page slowed by builds beside it could stand still in a race. Run with the races.
    TIMED = True

    def test_two_people_behind_home_routers_play_a_whole_match_hosted_by_the_page(self):
        for program in (KIVO_RELAY, MATCH_GUEST):
            web.native_program(program.relative_to(web.NATIVE))
        done = subprocess.run(
            ["bash", str(SCRIPT), "browser", str(KIVO_RELAY), str(MATCH_GUEST),
             str(web.REPO / "data"), str(web.SITE)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            timeout=SCRIPT_SECONDS, check=False)
        if done.returncode == SKIP_STATUS:
            self.skipTest(done.stdout.strip().splitlines()[-1])
        self.assertEqual(done.returncode, 0, done.stdout)
        print(done.stdout, end="")


if __name__ == "__main__":
    unittest.main()
