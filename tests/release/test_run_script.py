"""scripts/run.sh as a user starts it: from a folder of their own, with a relative log.
The script is copied into a scratch clone whose set-up and cmake are stand-ins that
record how they were called (the stand-in build puts the tested executable in
build/run), so the script's own work is what is checked: where it builds, where the
bridge runs, what the bridge is given."""

import os
import shutil
import stat
import unittest

import release_common  # puts the e2e harness on the path
import harness  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# A stand-in for cmake: it records its folder and arguments, and its build step puts the
# tested bridge where the script's own build would.
FAKE_CMAKE = """#!/bin/sh
printf '%s|%s\\n' "$PWD" "$*" >> "$TA_FAKE_LOG"
case " $* " in
  *" --build "*) mkdir -p build/run && cp "$TA_REAL_BRIDGE" build/run/ta-bridge ;;
esac
"""
FAKE_SETUP = """#!/bin/sh
printf 'setup|%s\\n' "$*" >> "$TA_FAKE_LOG"
"""


def write_script(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


@unittest.skipIf(harness.WINDOWS, "run.sh runs the bridge natively")
class RunScriptTest(release_common.ReleaseTestCase):
    def setUp(self):
        super().setUp()
        self.repo = os.path.join(self.dir, "clone")
        os.makedirs(os.path.join(self.repo, "scripts"))
        shutil.copy(os.path.join(SOURCE_DIR, "scripts", "run.sh"), os.path.join(self.repo, "scripts", "run.sh"))
        write_script(os.path.join(self.repo, "scripts", "setup.sh"), FAKE_SETUP)
        fake_bin = os.path.join(self.dir, "bin")
        os.makedirs(fake_bin)
        write_script(os.path.join(fake_bin, "cmake"), FAKE_CMAKE)
        self.record = os.path.join(self.dir, "calls.txt")
        self.env = {
            "PATH": fake_bin + os.pathsep + os.environ.get("PATH", ""),
            "TA_FAKE_LOG": self.record,
            "TA_REAL_BRIDGE": harness.bridge_executable(),
            "HOME": self.dir,
            "XDG_RUNTIME_DIR": self.dir,
        }
        # The player's own folder, far from the clone, holding the log they name.
        self.game = os.path.join(self.dir, "juego")
        os.makedirs(self.game)

    def test_the_bridge_runs_in_the_callers_folder(self):
        with harness.Bridge(["partida.log"], env=self.env, cwd=self.game,
                            executable=os.path.join(self.repo, "scripts", "run.sh")) as bridge:
            lines = bridge.read_lines(3, timeout=60)
            self.assertEqual(lines[:2], harness.startup_lines("partida.log")[:2])
            # run.sh ends in exec, so the process started is the bridge itself.
            self.assertEqual(os.readlink("/proc/%d/cwd" % bridge.process.pid), self.game)
            self.assertIsNone(bridge.process.poll(), "the bridge ended by itself")

        with open(self.record) as f:
            calls = [line.rstrip("\n").split("|", 1) for line in f]
        self.assertEqual(calls[0], ["setup", "native"])
        # The build happens in the clone's build/run, whatever folder the script was started from.
        self.assertEqual([folder for folder, _ in calls[1:]], [self.repo, self.repo])
        self.assertIn("--preset native-release -B build/run", calls[1][1])
        self.assertIn("--build build/run", calls[2][1])


if __name__ == "__main__":
    unittest.main()
