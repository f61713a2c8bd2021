"""Windows writers that replace, re-create or reopen the log for every line, while the
bridge follows it at full speed: the bridge must not be in their way (a pass that finds
nothing new holds no handle on the log), and every line is spoken once. Each run prints
how many of the writer's operations Windows refused."""

import os
import re
import subprocess
import unittest

from harness import BUILD_DIR, WINDOWS, bridge_command, native_path
from test_bad_input import SpeakingBridgeTestCase

WRITER = os.path.join(BUILD_DIR, "fakes", "writer", "ta_test_writer.exe")


@unittest.skipUnless(WINDOWS, "a writer of Windows' own ways")
class WindowsWriters(SpeakingBridgeTestCase):
    def run_writer(self, mode, count):
        command, env = bridge_command([native_path(self.log), str(count)], executable=WRITER)
        command.insert(2, mode)
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=600)
        found = re.search(rb"fallos: (\d+)", done.stdout)
        self.assertIsNotNone(found, done.stdout + done.stderr)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        errors = sorted(set(re.findall(rb"error (\d+)", done.stderr)))
        return int(found.group(1)), [int(e) for e in errors]

    def check(self, mode, count):
        self.start_bridge()
        failures, errors = self.run_writer(mode, count)
        spoken = self.spoken_until_marker(timeout=120)
        expected = ["%s %d" % (mode, i) for i in range(1, count + 1)]
        print("\n%s: %d lines, %d refused operations (errors %s), %d spoken, %d distinct"
              % (mode, count, failures, errors, len(spoken), len(set(spoken))))
        self.assertEqual(spoken, expected)
        # Windows refuses these while any handle is open on the log, and a pass that
        # reads new lines must hold one for its read: a few refusals remain (one in
        # fifty to a thousand operations here); a bridge that held the log at every
        # pass, or blocked it, would be far above this.
        self.assertLessEqual(failures, count // 10)

    def test_replacing_the_log_for_every_line(self):
        self.check("replace", 400)

    def test_deleting_and_creating_the_log_for_every_line(self):
        self.check("recreate", 1000)

    def test_opening_the_log_for_every_line_without_letting_others_read(self):
        self.check("reopen", 5000)


if __name__ == "__main__":
    unittest.main()
