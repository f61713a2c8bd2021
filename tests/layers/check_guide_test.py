"""Tests of check_guide.py on small trees of its own."""

import os
import tempfile
import unittest

import check_guide

GUIDE = """# Guide

`src/main/`: the entry.

| File | What it holds |
|---|---|
| `main.cpp` | the entry |
| `loop.h`, `.cpp` | the loop |

Prose after the table.

| `tests/unit/` | not a unit of src |
"""


class CheckGuide(unittest.TestCase):
    def tree(self, files, guide=GUIDE):
        root = tempfile.mkdtemp()
        self.addCleanup(lambda: __import__("shutil").rmtree(root))
        os.makedirs(os.path.join(root, "docs"))
        with open(os.path.join(root, "docs", "developer-guide.md"), "w", encoding="utf-8") as f:
            f.write(guide)
        for name in files:
            path = os.path.join(root, "src", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "w").close()
        return root

    def test_faults(self):
        cases = [
            ("every unit named", ["main/main.cpp", "main/loop.h", "main/loop.cpp", "sources.cmake"], []),
            ("a unit missing from its table", ["main/main.cpp", "main/loop.h", "main/loop.cpp", "main/new.cpp"],
             ["src/main/new.cpp: not in the guide's table of src/main/"]),
            ("a named unit that is gone (the suffix row)", ["main/main.cpp", "main/loop.h"],
             ["docs/developer-guide.md:8: src/main/loop.cpp is named but does not exist"]),
            ("a folder with no table", ["main/main.cpp", "main/loop.h", "main/loop.cpp", "text/utf8.h"],
             ["src/text/utf8.h: not in the guide's table of src/text/"]),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                self.assertEqual(check_guide.faults_in(self.tree(files)), expected)


if __name__ == "__main__":
    unittest.main()
