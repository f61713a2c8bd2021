"""The Windows ZIP as a user gets it: built by cpack, unpacked into a fresh Wine prefix
(a machine that has never seen the build tree) and started from there."""

import os
import re
import struct
import subprocess
import unittest
import zipfile

import release_common  # puts the e2e harness on the path
import harness  # noqa: E402

# Every text has an extension, so that a double click opens it.
TEXTS = (*release_common.USER_DOCUMENTS, "LICENSE.txt")
CONTENTS = {"ta-bridge.exe", *TEXTS}
# The package's name says which Windows it is for: the machine in the executable's header.
PACKAGE_ARCH = {0x8664: "win64", 0x14C: "win32"}


def pe_machine(path):
    with open(path, "rb") as f:
        header = f.read(4096)
    (pe_offset,) = struct.unpack_from("<I", header, 0x3C)
    (machine,) = struct.unpack_from("<H", header, pe_offset + 4)
    return machine


def wine_env(prefix):
    env = dict(os.environ)
    env.update({"WINEPREFIX": prefix, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="})
    return env


class ZipPackageTest(release_common.ReleaseTestCase):
    def setUp(self):
        super().setUp()
        self.package = release_common.build_package(os.path.join(self.dir, "out"))
        with zipfile.ZipFile(self.package) as archive:
            self.names = set(archive.namelist())

    def install(self):
        """Unpacks the ZIP into a fresh Wine prefix, where a user would unpack it."""
        self.prefix = os.path.join(self.dir, "prefix")
        env = wine_env(self.prefix)
        self.addCleanup(subprocess.run, ["wineserver", "-k"], env=env, capture_output=True, timeout=60)
        # Wine now and then fails to make a prefix at all; that is Wine's failure, not
        # the package's, so it is tried once more in a new folder.
        for attempt in range(2):
            booted = subprocess.run(["wineboot", "-i"], env=env, capture_output=True, timeout=240)
            subprocess.run(["wineserver", "-w"], env=env, capture_output=True, timeout=240)
            if booted.returncode == 0:
                break
            self.assertEqual(attempt, 0, "wineboot -i failed twice: %r" % booted.stderr[-2000:])
            subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=60)
            self.prefix = os.path.join(self.dir, "prefix-again")
            env = wine_env(self.prefix)
            self.addCleanup(subprocess.run, ["wineserver", "-k"], env=env, capture_output=True, timeout=60)
        # C:\ is the prefix's drive_c.
        self.install_dir = os.path.join(self.prefix, "drive_c", "ta-bridge")
        with zipfile.ZipFile(self.package) as archive:
            archive.extractall(self.install_dir)
        self.exe = os.path.join(self.install_dir, "ta-bridge.exe")

    def start(self, args):
        # Wine's own SAPI voice stays on: with no screen reader library beside it, the
        # unpacked bridge speaks through the system voice, as on a bare Windows.
        env = {"WINEPREFIX": self.prefix, "WINEDLLOVERRIDES": "mscoree,mshtml="}
        bridge = harness.Bridge(args, env=env, cwd=self.install_dir, executable=self.exe)
        self.addCleanup(bridge.stop)
        return bridge

    def test_documents_are_windows_text_and_name_only_what_is_shipped(self):
        documents = {}
        with zipfile.ZipFile(self.package) as archive:
            for name in TEXTS:
                data = archive.read(name)
                # Every line end is CR LF, so Notepad and every Windows reader show lines.
                self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), name)
                # UTF-8 with its mark, which every Notepad reads as UTF-8.
                self.assertTrue(data.startswith(b"\xef\xbb\xbf"), name)
                documents[name] = data[3:].decode("utf-8")
        self.assertEqual(release_common.missing_files(documents, self.names), {})
        self.assertEqual(release_common.stale_versions(documents), {})
        # Plain text that a screen reader reads straight through: no Markdown marks.
        for name, text in documents.items():
            self.assertEqual(re.findall(r"(?m)```|\*\*|^#+ ", text), [], name)

    def test_two_package_runs_give_the_same_zip(self):
        release_common.assert_same_package_again(self, self.package)
        with zipfile.ZipFile(self.package) as archive:
            times = {info.date_time for info in archive.infolist()}
        # One time for every entry, not the moments its files were copied or stripped.
        self.assertEqual(len(times), 1, times)

    def test_package_runs_from_a_fresh_prefix(self):
        self.assertEqual(self.names, CONTENTS)
        self.install()
        self.assertEqual(os.path.basename(self.package),
                         "ta-bridge-%s-%s.zip" % (release_common.package_version(), PACKAGE_ARCH.get(pe_machine(self.exe))))

        self.assert_usage_text(["wine", self.exe, "-h"], wine_env(self.prefix), self.install_dir)

        with self.subTest("a log named on the command line"):
            log = "C:\\ta-bridge\\ta-speech.log"
            with open(os.path.join(self.install_dir, "ta-speech.log"), "wb") as f:
                f.write(b"game\t1\tya estaba\n")
            bridge = self.start([log, "--braille"])
            self.assertEqual(bridge.read_lines(4, timeout=30), harness.startup_lines(log, braille=True, reader="SAPI"))
            bridge.stop()

        with self.subTest("the default log in the prefix's Documents folder"):
            bridge = self.start([])
            name = self.assert_startup_lines(
                bridge, r"^\[ta-bridge\] Vigilando: C:\\users\\[^\\]+\\Documents\\Tarvik\\ta-speech\.log$")
            self.assertEqual(name, "SAPI")
            self.assertTrue(bridge.no_line_for(1.0), "unexpected console line")
            self.assertIsNone(bridge.process.poll(), "the bridge ended by itself")


if __name__ == "__main__":
    unittest.main()
