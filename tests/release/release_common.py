"""What the release tests share: the build tree, the project's version, cpack, and the
two things every unpacked bridge must do (print its usage text, print its start-up lines).

ctest sets TA_BUILD_DIR, TA_VERSION (the project's version), TA_CPACK, TA_TARGET and,
for Windows, TA_OBJDUMP.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

BUILD_DIR = os.environ.get("TA_BUILD_DIR", "")
VERSION = os.environ.get("TA_VERSION", "")
CPACK = os.environ.get("TA_CPACK", "cpack")

USAGE = (
    "ta-bridge %s \u2014 puente de voz de Tarvik Vodura\n" % VERSION
    + "Uso: ta-bridge.exe [ruta_del_log] [--braille]\n"
).encode("utf-8")


def build_package(out_dir):
    """Runs cpack on the build tree into `out_dir` and returns the package's path."""
    done = subprocess.run(
        [CPACK, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", out_dir],
        cwd=BUILD_DIR, capture_output=True, text=True, timeout=240,
    )
    if done.returncode != 0:
        raise AssertionError("cpack failed:\n" + done.stdout + done.stderr)
    packages = [name for name in os.listdir(out_dir) if os.path.isfile(os.path.join(out_dir, name))]
    if len(packages) != 1:
        raise AssertionError("cpack made %r, not one package" % packages)
    return os.path.join(out_dir, packages[0])


class ReleaseTestCase(unittest.TestCase):
    """A test with its own temporary folder, removed afterwards."""

    maxDiff = None

    def setUp(self):
        self.assertTrue(BUILD_DIR and VERSION, "run through ctest: TA_BUILD_DIR and TA_VERSION are unset")
        self.dir = tempfile.mkdtemp(prefix="ta-release-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def assert_usage_text(self, command, env, cwd):
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, env=env, cwd=cwd, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr.decode("utf-8", "replace"))
        # The version the program prints is the version the package is named after.
        self.assertEqual(done.stdout, USAGE)

    def assert_startup_lines(self, bridge, log_line_pattern):
        """The start-up lines, with the "Vigilando" line matched by `log_line_pattern`
        and any output name the bare package can pick."""
        lines = bridge.read_lines(3, timeout=30)
        self.assertEqual(lines[0], harness.PREFIX + "Puente de voz de Tarvik Vodura %s." % VERSION)
        self.assertRegex(lines[1], log_line_pattern)
        self.assertTrue(lines[2].startswith(harness.PREFIX + "Lector activo: "), lines[2])
        return lines[2][len(harness.PREFIX + "Lector activo: "):]
