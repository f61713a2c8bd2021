"""What the release tests share: the build tree, the project's version, cpack, and the
two things every unpacked bridge must do (print its usage text, print its start-up lines).

ctest sets TA_BUILD_DIR, TA_VERSION (the project's version), TA_CPACK, TA_TARGET and,
for Windows, TA_OBJDUMP.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

BUILD_DIR = os.environ.get("TA_BUILD_DIR", "")
VERSION = os.environ.get("TA_VERSION", "")
CPACK = os.environ.get("TA_CPACK", "cpack")

# Each platform names the program as its user types it.
USAGE = (
    "ta-bridge %s \u2014 puente de voz de Tarvik Vodura\n" % VERSION
    + "Uso: %s [ruta_del_log] [--braille]\n" % ("ta-bridge.exe" if harness.WINDOWS else "ta-bridge")
).encode("utf-8")

# The user documents every package holds; what each names must be in the package too.
USER_DOCUMENTS = ("LEEME.txt", "README.txt", "writer-protocol.txt")

# The game's own documents, which the bridge opens but no package of the bridge holds.
GAME_DOCUMENTS = {"MANUAL-USUARIO-ES.html", "MANUAL-USUARIO-EN.html", "TECLAS-ES.html", "TECLAS-EN.html"}

# What a text may name as a file beside it: a Markdown link's target, or a word that
# ends in the extension of a document.
_LINK = re.compile(r"\]\(([^)\s]+)\)")
_FILE_NAME = re.compile(r"(?<![\w./-])((?:[\w-]+/)*[\w-]+(?:\.[\w-]+)*\.(?:txt|md|html?|pdf|rst))(?![\w-])")


def named_files(text):
    """The files that `text` links to or names, as relative paths; web addresses and
    the game's documents left out."""
    names = set()
    for target in _LINK.findall(text):
        if "://" not in target and not target.startswith("#"):
            names.add(target.split("#", 1)[0])
    for name in _FILE_NAME.findall(text):
        if name not in GAME_DOCUMENTS:
            names.add(name)
    return names


def missing_files(documents, shipped):
    """{document: [names it gives that are not shipped]} for the documents that name a
    file the package does not hold. A name is satisfied by the file or its .gz."""
    missing = {}
    for document, text in documents.items():
        absent = sorted(n for n in named_files(text) if n not in shipped and n + ".gz" not in shipped)
        if absent:
            missing[document] = absent
    return missing


# A version as the documents give it: "ta-bridge 1.3.0", the packages' names, the man page.
_VERSION_MENTION = re.compile(r"ta-bridge[-_ ](\d+\.\d+\.\d+)")


def stale_versions(documents):
    """{document: [versions it names that are not the project's]}: the documents say the
    version by hand, so a release that forgets one shows here."""
    stale = {}
    for document, text in documents.items():
        versions = sorted(set(v for v in _VERSION_MENTION.findall(text) if v != VERSION))
        if versions:
            stale[document] = versions
    return stale


SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def released():
    """Whether cmake/version.cmake says this tree is a release."""
    with open(os.path.join(SOURCE_DIR, "cmake", "version.cmake")) as f:
        return re.search(r"^set\(TA_RELEASED ON\)$", f.read(), re.M) is not None


def package_version():
    """The version the packages must carry: the release's, or between releases
    <release>+git<day of the last commit, UTC>.<its hash in 7 digits>."""
    if released():
        return VERSION
    done = subprocess.run(["git", "-C", SOURCE_DIR, "log", "-1", "--format=%ct %H"], capture_output=True, text=True,
                          timeout=60)
    if done.returncode != 0:
        return VERSION + "+git0.unknown"
    seconds, commit = done.stdout.split()
    day = time.strftime("%Y%m%d", time.gmtime(int(seconds)))
    return "%s+git%s.%s" % (VERSION, day, commit[:7])


def last_commit_time():
    """The time of the source tree's last commit, in seconds, or None without git."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    try:
        done = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"], capture_output=True, text=True,
                              timeout=60)
    except OSError:
        return None
    return int(done.stdout) if done.returncode == 0 and done.stdout.strip().isdigit() else None


def build_package(out_dir):
    """Runs cpack on the build tree into `out_dir` and returns the package's path. As a
    packager would: without SOURCE_DATE_EPOCH, whose absence the package must survive."""
    env = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
    done = subprocess.run(
        [CPACK, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", out_dir],
        cwd=BUILD_DIR, capture_output=True, text=True, timeout=240, env=env,
    )
    if done.returncode != 0:
        raise AssertionError("cpack failed:\n" + done.stdout + done.stderr)
    packages = [name for name in os.listdir(out_dir) if os.path.isfile(os.path.join(out_dir, name))]
    if len(packages) != 1:
        raise AssertionError("cpack made %r, not one package" % packages)
    return os.path.join(out_dir, packages[0])


def assert_same_package_again(test, package):
    """Packs the build tree once more, at least one ZIP time step (2 s) later, and checks
    that the new package has the same bytes as `package`."""
    time.sleep(2.1)
    again = build_package(tempfile.mkdtemp(prefix="ta-release-again-", dir=test.dir))
    test.assertEqual(os.path.basename(again), os.path.basename(package))
    with open(package, "rb") as f, open(again, "rb") as g:
        first, second = f.read(), g.read()
    if first != second:
        raise AssertionError("two package runs of one tree differ: %s and %s" % (package, again))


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
