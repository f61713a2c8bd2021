"""The Debian packages as a user gets them: built from the source package by
scripts/debian-package.sh (dpkg-buildpackage -us -uc -b in a temporary copy of the
tree), lintian run on the .changes, the control fields and files checked, the package
unpacked with dpkg -x into a temporary root and the installed executable run."""

import email.utils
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
# dh_compress compresses every document over 4 KB; the user documents are all larger.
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



def build_debian_packages(out, scratch):
    """Builds the .deb packages of this tree into `out`, with its temporary files in
    `scratch`; the finished process."""
    return subprocess.run([os.path.join(release_common.SOURCE_DIR, "scripts", "debian-package.sh"), out],
                          capture_output=True, text=True, timeout=1500,
                          env=dict(os.environ, TA_JOBS="4", TMPDIR=scratch))

class DebPackageTest(release_common.ReleaseTestCase):
    @classmethod
    def setUpClass(cls):
        cls.arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                                  check=True).stdout.strip()
        cls.version = release_common.package_version() + "-1"
        # One build for all the tests, unpacked once.
        cls.package_dir = tempfile.mkdtemp(prefix="ta-release-deb-")
        out = os.path.join(cls.package_dir, "out")
        done = build_debian_packages(out, cls.package_dir)
        if done.returncode != 0:
            shutil.rmtree(cls.package_dir, True)
            raise AssertionError("the source package did not build:\n" + done.stdout[-4000:] + done.stderr[-4000:])
        cls.out = out
        stem = "_%s_%s" % (cls.version, cls.arch)
        cls.changes = os.path.join(out, "ta-bridge" + stem + ".changes")
        cls.package = os.path.join(out, "ta-bridge" + stem + ".deb")
        cls.debug_package = os.path.join(out, "ta-bridge-dbgsym" + stem + ".deb")
        cls.root = os.path.join(cls.package_dir, "root")
        subprocess.run(["dpkg", "-x", cls.package, cls.root], capture_output=True, timeout=60, check=True)
        cls.exe = os.path.join(cls.root, "usr", "bin", "ta-bridge")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.package_dir, True)

    def test_control_fields(self):
        # The package's version is the tree's (upstream's, or a snapshot after it) and the
        # first Debian revision of its packaging.
        self.assertEqual(set(os.listdir(self.out)),
                         {os.path.basename(p) for p in (self.changes, self.package, self.debug_package)}
                         | {"ta-bridge_%s_%s.buildinfo" % (self.version, self.arch)})
        fields = {
            name: dpkg_deb("-f", self.package, name).strip()
            for name in ("Package", "Version", "Architecture", "Recommends", "Depends", "Maintainer")
        }
        self.assertEqual(fields["Package"], "ta-bridge")
        self.assertEqual(fields["Version"], self.version)
        self.assertEqual(fields["Architecture"], self.arch)
        # The system voice with a voice of its own, and xdg-open for "@open".
        recommends = [alternatives.split(" | ") for alternatives in fields["Recommends"].split(", ")]
        self.assertIn(["speech-dispatcher"], recommends)
        self.assertIn("speech-dispatcher-espeak-ng", [name for group in recommends for name in group])
        self.assertIn(["xdg-utils"], recommends)
        # An address that is plainly no one's (see debian/copyright).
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

    def test_debug_symbols_are_in_their_own_package(self):
        # The executable is stripped; its symbols are in the -dbgsym package under its
        # build identifier.
        sections = subprocess.run(["readelf", "-S", "-W", self.exe], capture_output=True, text=True, timeout=60,
                                  check=True).stdout
        self.assertNotIn(".debug_info", sections)
        notes = subprocess.run(["readelf", "-n", self.exe], capture_output=True, text=True, timeout=60,
                               check=True).stdout
        build_id = re.search(r"Build ID: ([0-9a-f]+)", notes).group(1)
        debug_files = [line.split()[-1] for line in dpkg_deb("-c", self.debug_package).splitlines()
                       if line.split()[-1].endswith(".debug")]
        self.assertEqual(debug_files, ["./usr/lib/debug/.build-id/%s/%s.debug" % (build_id[:2], build_id[2:])])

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

    def test_lintian_pedantic_on_the_changes_is_clean(self):
        self.assertIsNotNone(shutil.which("lintian"), "lintian is not installed (scripts/packages.txt lists it)")
        # Errors and warnings fail, and so does any hardening tag; overrides live in
        # debian/ta-bridge.lintian-overrides, each with its reason.
        done = subprocess.run(["lintian", "--pedantic", "--display-info", "--fail-on", "error,warning",
                               "--tag-display-limit", "0", self.changes],
                              capture_output=True, text=True, timeout=240)
        report = [line for line in done.stdout.splitlines()
                  if line[:2] in ("E:", "W:") or re.match(r"^\w: \S+: hardening-", line)]
        self.assertEqual((done.returncode, report), (0, []), done.stdout + done.stderr)
        # What lintian cannot see: the stack protector (its check calls __stack_chk_fail on
        # a smashed stack), and fortified functions where lintian counts only some
        # (debian/ta-bridge.lintian-overrides says why).
        symbols = subprocess.run(["readelf", "--dyn-syms", "-W", self.exe], capture_output=True, text=True, timeout=60,
                                 check=True).stdout
        self.assertIn("__stack_chk_fail", symbols, "built without the stack protector")
        self.assertTrue(re.search(r"\b__\w+_chk\b", symbols), "built without fortified functions")

    def test_every_time_inside_is_the_changelog_entry_s(self):
        # dpkg-buildpackage takes SOURCE_DATE_EPOCH from the first changelog entry, which
        # between releases carries the last commit's time: two builds of one commit match.
        with gzip.open(os.path.join(self.root, DOC, "changelog.Debian.gz"), "rt") as f:
            entry = f.read()
        heading = entry.splitlines()[0]
        self.assertEqual(heading, "ta-bridge (%s) unstable; urgency=medium" % self.version)
        stamp = re.search(r"^ -- .*>  (.*)$", entry, re.M).group(1)
        epoch = int(email.utils.parsedate_to_datetime(stamp).timestamp())
        if not release_common.released():
            commit = release_common.last_commit_time()
            if commit is not None:
                self.assertEqual(epoch, commit)
        listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", self.package], capture_output=True, timeout=60,
                                 check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(listing)) as tar:
            times = {member.name: member.mtime for member in tar.getmembers()}
        self.assertEqual({name: t for name, t in times.items() if t != epoch}, {})

    def test_two_builds_give_the_same_packages(self):
        # A second build of the same tree, a few seconds later and in another temporary
        # folder, gives the same bytes.
        again = os.path.join(self.dir, "again")
        done = build_debian_packages(again, self.dir)
        self.assertEqual(done.returncode, 0, done.stdout[-4000:] + done.stderr[-4000:])
        for package in (self.package, self.debug_package):
            with open(package, "rb") as f, open(os.path.join(again, os.path.basename(package)), "rb") as g:
                self.assertTrue(f.read() == g.read(), "two builds differ: " + os.path.basename(package))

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
