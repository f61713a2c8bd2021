"""The Debian package as a user gets it: built by cpack, its control fields and files
checked, unpacked with dpkg -x into a temporary root, and the installed executable run."""

import gzip
import io
import os
import re
import shutil
import stat
import subprocess
import tarfile
import tempfile
import unittest

import release_common  # puts the e2e harness on the path
import harness  # noqa: E402

DOC = "usr/share/doc/ta-bridge/"
# Debian compresses every document over 4 KB; the user documents are all larger.
FILES = {
    "usr/bin/ta-bridge",
    "usr/share/man/man1/ta-bridge.1.gz",
    "usr/share/lintian/overrides/ta-bridge",
    DOC + "copyright",
    DOC + "changelog.gz",
    DOC + "changelog.Debian.gz",
} | {DOC + name + ".gz" for name in release_common.USER_DOCUMENTS}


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
        # Upstream's version and the first Debian revision of its packaging.
        version = release_common.VERSION + "-1"
        self.assertEqual(os.path.basename(self.package), "ta-bridge_%s_%s.deb" % (version, self.arch))
        fields = {
            name: dpkg_deb("-f", self.package, name).strip()
            for name in ("Package", "Version", "Architecture", "Recommends", "Depends", "Maintainer")
        }
        self.assertEqual(fields["Package"], "ta-bridge")
        self.assertEqual(fields["Version"], version)
        self.assertEqual(fields["Architecture"], self.arch)
        # The system voice, and xdg-open for "@open".
        self.assertEqual(fields["Recommends"], "speech-dispatcher, xdg-utils")
        # An address that is plainly no one's (see cmake/debian/copyright).
        self.assertRegex(fields["Maintainer"], r"^ta-bridge developers <[^@>]+@[^>]+\.invalid>$")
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

    def test_documents_name_only_what_is_shipped(self):
        shipped = set()
        documents = {}
        for folder, _, names in os.walk(os.path.join(self.root, DOC)):
            for name in names:
                shipped.add(name)
                path = os.path.join(folder, name)
                opener = gzip.open if name.endswith(".gz") else open
                with opener(path, "rb") as f:
                    data = f.read()
                if name.endswith(".txt.gz"):
                    documents[name] = data.decode("utf-8")
                    # Linux text files end their lines with LF alone.
                    self.assertNotIn(b"\r", data, name)
                if name.endswith(".gz"):
                    # Compressed as Debian asks: gzip -9, and without a name or time inside.
                    with open(path, "rb") as f:
                        header = f.read(10)
                    self.assertEqual((header[3] & 0x08, header[4:8], header[8]), (0, b"\0\0\0\0", 2), name)
        self.assertEqual(set(documents), {name + ".gz" for name in release_common.USER_DOCUMENTS})
        # The licence the documents name is the ZIP's LICENSE.txt; Debian's name for it is
        # copyright, which the same sentence gives.
        self.assertIn("copyright", shipped)
        self.assertEqual(release_common.missing_files(documents, shipped | {"LICENSE.txt"}), {})
        with gzip.open(os.path.join(self.root, "usr/share/man/man1/ta-bridge.1.gz")) as f:
            documents["ta-bridge.1"] = f.read().decode("utf-8")
        self.assertEqual(release_common.stale_versions(documents), {})

    def test_lintian_is_clean(self):
        self.assertIsNotNone(shutil.which("lintian"), "lintian is not installed (scripts/packages.txt lists it)")
        # Errors and warnings fail; overrides live in cmake/debian/lintian-overrides,
        # each with its reason.
        done = subprocess.run(["lintian", "--fail-on", "error,warning", "--no-tag-display-limit", self.package],
                              capture_output=True, text=True, timeout=240)
        report = [line for line in done.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual((done.returncode, report), (0, []), done.stdout + done.stderr)

    def test_lintian_pedantic_finds_no_hardening_gap(self):
        # Read-only relocations bound at start-up, fortified functions.
        done = subprocess.run(["lintian", "--pedantic", "--display-info", "--no-tag-display-limit", self.package],
                              capture_output=True, text=True, timeout=240)
        tags = [line.split()[2] for line in done.stdout.splitlines() if len(line.split()) > 2 and line[1:3] == ": "]
        self.assertEqual([tag for tag in tags if tag.startswith("hardening-")], [], done.stdout + done.stderr)
        # What lintian cannot see: the stack protector (its check calls __stack_chk_fail on
        # a smashed stack), and fortified functions where lintian counts only some
        # (cmake/debian/lintian-overrides says why).
        symbols = subprocess.run(["readelf", "--dyn-syms", "-W", self.exe], capture_output=True, text=True, timeout=60,
                                 check=True).stdout
        self.assertIn("__stack_chk_fail", symbols, "built without the stack protector")
        self.assertTrue(re.search(r"\b__\w+_chk\b", symbols), "built without fortified functions")

    def test_two_package_runs_give_the_same_deb(self):
        release_common.assert_same_package_again(self, self.package)
        # Every entry carries the last commit's time, not the moment of packaging.
        commit = release_common.last_commit_time()
        if commit is None:
            self.skipTest("no git: the fallback time is not checked")
        listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", self.package], capture_output=True, timeout=60,
                                 check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(listing)) as tar:
            times = {member.name: member.mtime for member in tar.getmembers()}
        self.assertEqual({name: t for name, t in times.items() if t != commit}, {})

    def test_installed_executable_has_no_run_path(self):
        # A program in /usr/bin finds libraries where the system keeps them.
        done = subprocess.run(["readelf", "-d", self.exe], capture_output=True, text=True, timeout=60, check=True)
        self.assertEqual([line for line in done.stdout.splitlines() if re.search(r"\((RPATH|RUNPATH)\)", line)], [])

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
