"""The Debian package as a user gets it: built by cpack, its control fields and files
checked, unpacked with dpkg -x into a temporary root, and the installed executable run."""

import gzip
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

import release_common  # puts the e2e harness on the path
import harness  # noqa: E402

DOC = "usr/share/doc/ta-bridge/"
FILES = {
    "usr/bin/ta-bridge",
    "usr/share/man/man1/ta-bridge.1.gz",
    DOC + "copyright",
    DOC + "README.md",
    DOC + "CHANGELOG.md",
    DOC + "guia-usuario.md",
    DOC + "user-guide.md",
    DOC + "writer-protocol.md",
}


def dpkg_deb(*args):
    return subprocess.run(["dpkg-deb", *args], capture_output=True, text=True, timeout=60, check=True).stdout


class DebPackageTest(release_common.ReleaseTestCase):
    @classmethod
    def setUpClass(cls):
        cls.arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                                  check=True).stdout.strip()
        # One package for all the tests, unpacked once.
        cls.package_dir = tempfile.mkdtemp(prefix="ta-release-deb-")
        cls.package = release_common.build_package(os.path.join(cls.package_dir, "out"))
        cls.root = os.path.join(cls.package_dir, "root")
        subprocess.run(["dpkg", "-x", cls.package, cls.root], capture_output=True, timeout=60, check=True)
        cls.exe = os.path.join(cls.root, "usr", "bin", "ta-bridge")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.package_dir, True)

    def test_control_fields(self):
        self.assertEqual(os.path.basename(self.package), "ta-bridge_%s_%s.deb" % (release_common.VERSION, self.arch))
        fields = {
            name: dpkg_deb("-f", self.package, name).strip()
            for name in ("Package", "Version", "Architecture", "Recommends", "Depends")
        }
        self.assertEqual(fields["Package"], "ta-bridge")
        self.assertEqual(fields["Version"], release_common.VERSION)
        self.assertEqual(fields["Architecture"], self.arch)
        self.assertEqual(fields["Recommends"], "speech-dispatcher")
        # Worked out from the executable's own needs, so the package installs where it runs.
        self.assertRegex(fields["Depends"], r"(^|, )libc6 \(>= [^)]+\)")
        self.assertNotIn("speech", fields["Depends"], "the system voice must stay optional")

    def test_files(self):
        listed = set()
        for line in dpkg_deb("-c", self.package).splitlines():
            path = line.split()[-1]
            if not path.endswith("/"):
                listed.add(path[2:] if path.startswith("./") else path)
        self.assertEqual(listed, FILES)
        self.assertTrue(os.stat(self.exe).st_mode & stat.S_IXOTH, "the executable is not executable by all")

        # The man page renders without a single warning.
        with gzip.open(os.path.join(self.root, "usr/share/man/man1/ta-bridge.1.gz")) as f:
            page = f.read()
        done = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=page, capture_output=True, timeout=60,
                              env=dict(os.environ, LC_ALL="C.UTF-8"))
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertIn(b"ta-bridge %s" % release_common.VERSION.encode(), page)

    def test_installed_executable_runs(self):
        self.assert_usage_text([self.exe, "--help"], dict(os.environ), self.dir)

        log = os.path.join(self.dir, "ta-speech.log")
        with open(log, "wb") as f:
            f.write(b"game\t1\tya estaba\n")
        with harness.Bridge([log], executable=self.exe, cwd=self.dir,
                            env={"HOME": self.dir, "XDG_RUNTIME_DIR": self.dir}) as bridge:
            name = self.assert_startup_lines(bridge, r"^\[ta-bridge\] Vigilando: %s$" % re.escape(log))
            # The harness keeps the bridge from reaching or starting a Speech Dispatcher.
            self.assertEqual(name, "ninguno")
            self.assertTrue(bridge.no_line_for(1.0), "unexpected console line")
            self.assertIsNone(bridge.process.poll(), "the bridge ended by itself")


if __name__ == "__main__":
    unittest.main()
