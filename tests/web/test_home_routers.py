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
        script = subprocess.Popen(
            ["bash", str(SCRIPT), "browser", str(KIVO_RELAY), str(MATCH_GUEST),
             str(web.REPO / "data"), str(web.SITE)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            output, _ = script.communicate(timeout=SCRIPT_SECONDS)
        except subprocess.TimeoutExpired:
            # A TERM lets the script remove its namespaces and end what runs in them.
            script.terminate()
            output, _ = script.communicate(timeout=SCRIPT_SECONDS)
            self.fail(f"the home routers test did not end in {SCRIPT_SECONDS} s:\n{output}")
        if script.returncode == SKIP_STATUS:
            self.skipTest(output.strip().splitlines()[-1])
        self.assertEqual(script.returncode, 0, output)
        print(output, end="")


if __name__ == "__main__":
    unittest.main()
