"""The version in its three places agrees: cmake/version.cmake (the release and whether
this tree is one), CHANGELOG.md (an "Unreleased" section on top between releases) and
debian/changelog (an UNRELEASED snapshot entry on top between releases, and an entry
for every release it packaged)."""

import os
import re
import unittest

import release_common


def changelog_sections(text):
    """The headings of CHANGELOG.md's version sections, top first."""
    return re.findall(r"^## (\S+)\s*$", text, re.M)


def debian_entries(text):
    """(version, distribution) of each debian/changelog entry, top first."""
    return re.findall(r"^ta-bridge \(([^)]+)\) ([\w-]+); urgency=\w+$", text, re.M)


def disagreements(version, released, changelog, debian):
    """What is out of step, as sentences; empty when the three agree."""
    faults = []
    sections = changelog_sections(changelog)
    entries = debian_entries(debian)
    releases = [s for s in sections if s != "Unreleased"]
    if not releases or releases[0] != version:
        faults.append("CHANGELOG.md's newest release is %s, not %s" % (releases[:1], version))
    if released == (sections[:1] == ["Unreleased"]):
        faults.append("CHANGELOG.md %s an Unreleased section on top" % ("has" if released else "lacks"))
    if not entries:
        return faults + ["debian/changelog has no entry"]
    top_version, top_distribution = entries[0]
    if released:
        if not top_version.startswith(version + "-") or top_distribution == "UNRELEASED":
            faults.append("debian/changelog's first entry is not a released %s-<n>" % version)
    elif (top_version, top_distribution) != (version + "+git-1", "UNRELEASED"):
        faults.append("debian/changelog's first entry is not the snapshot %s+git-1 UNRELEASED" % version)
    for entry_version, distribution in entries:
        upstream = entry_version.rsplit("-", 1)[0]
        if distribution != "UNRELEASED" and upstream not in releases:
            faults.append("debian/changelog packages %s, which CHANGELOG.md does not list" % upstream)
    return faults


class VersionsAgree(unittest.TestCase):
    def read(self, *path):
        with open(os.path.join(release_common.SOURCE_DIR, *path), encoding="utf-8") as f:
            return f.read()

    def test_the_tree_agrees(self):
        self.assertEqual(disagreements(release_common.VERSION, release_common.released(), self.read("CHANGELOG.md"),
                                       self.read("debian", "changelog")), [])

    def test_each_way_out_of_step_is_found(self):
        between = "## Unreleased\n\n## 1.3.0\n\n## 1.2.0\n"
        release = "## 1.3.0\n\n## 1.2.0\n"
        snapshot = "ta-bridge (1.3.0+git-1) UNRELEASED; urgency=medium\n"
        packaged = "ta-bridge (1.3.0-1) unstable; urgency=medium\n"
        older = "ta-bridge (1.2.0-1) unstable; urgency=medium\n"
        cases = [
            ("between releases", False, between, snapshot + packaged + older, 0),
            ("a release", True, release, packaged + older, 0),
            ("released, but the changelog still unreleased", True, between, packaged, 1),
            ("between releases, the changelog without its section", False, release, snapshot + packaged, 1),
            ("between releases, Debian's entry released", False, between, packaged, 1),
            ("a release, Debian's entry still the snapshot", True, release, snapshot + packaged, 1),
            ("a Debian entry of a version never released", False, between, snapshot + packaged
             + "ta-bridge (1.1.0-1) unstable; urgency=medium\n", 1),
            ("the changelog's newest release another", False, "## Unreleased\n\n## 1.2.0\n", snapshot, 1),
        ]
        for label, released, changelog, debian, count in cases:
            with self.subTest(label):
                self.assertEqual(len(disagreements("1.3.0", released, changelog, debian)), count)


if __name__ == "__main__":
    unittest.main()
