"""ta-bridge.exe runs on a bare Windows: it imports only Windows system DLLs (no DLL of
the compiler's runtime can ship), and it carries the project's version."""

import os
import re
import struct
import subprocess
import unittest

import release_common

OBJDUMP = os.environ.get("TA_OBJDUMP", "x86_64-w64-mingw32-objdump")

# Every Windows has these. A DLL that is not in this list has to be looked at before it
# may be added: a compiler runtime (libstdc++-6, libgcc_s_*, libwinpthread-1) must never be.
SYSTEM_DLLS = {
    "kernel32.dll", "ntdll.dll", "msvcrt.dll", "user32.dll", "advapi32.dll",
    "shell32.dll", "shlwapi.dll", "ole32.dll", "oleaut32.dll",
}


def imported_dlls(objdump_text):
    return [m.group(1) for m in re.finditer(r"^\s*DLL Name:\s*(\S+)\s*$", objdump_text, re.MULTILINE)]


def foreign_dlls(names):
    return [name for name in names if name.lower() not in SYSTEM_DLLS]


def fixed_file_version(image):
    """(file version, product version) of the VS_FIXEDFILEINFO in a PE image, each as
    a tuple of four numbers, or None when the image has no version resource."""
    at = image.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return None
    _, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", image, at)

    def split(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    return split(file_ms, file_ls), split(product_ms, product_ls)


def version_string(image, key):
    """A value of the StringFileInfo block: the UTF-16 key, padding, then the value."""
    match = re.search(re.escape(key.encode("utf-16-le")) + rb"\x00\x00(?:\x00\x00)*((?:[^\x00]\x00)+)\x00\x00", image)
    return match.group(1).decode("utf-16-le") if match else None


class ImportTableTest(unittest.TestCase):
    def test_the_checker_rejects_compiler_runtimes(self):
        # A dynamically linked build: what objdump -p prints for it.
        sample = """
The Import Tables (interpreted .idata section contents)
 vma:            Hint    Time      Forward  DLL       First
\tDLL Name: KERNEL32.dll
\tDLL Name: msvcrt.dll
\tDLL Name: libstdc++-6.dll
\tDLL Name: libgcc_s_seh-1.dll
\tDLL Name: libwinpthread-1.dll
\tDLL Name: SHELL32.dll
"""
        self.assertEqual(
            foreign_dlls(imported_dlls(sample)),
            ["libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"],
        )

    def test_bridge_imports_only_system_dlls(self):
        exe = os.path.join(release_common.BUILD_DIR, "ta-bridge.exe")
        done = subprocess.run([OBJDUMP, "-p", exe], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        names = imported_dlls(done.stdout)
        self.assertIn("kernel32.dll", [name.lower() for name in names], "no import table read")
        self.assertEqual(foreign_dlls(names), [], "imports: %s" % ", ".join(names))


class VersionResourceTest(unittest.TestCase):
    def test_bridge_carries_the_project_version(self):
        with open(os.path.join(release_common.BUILD_DIR, "ta-bridge.exe"), "rb") as f:
            image = f.read()
        numbers = tuple(int(part) for part in release_common.VERSION.split(".")) + (0,)
        self.assertEqual(fixed_file_version(image), (numbers, numbers))
        for key in ("FileVersion", "ProductVersion"):
            self.assertEqual(version_string(image, key), release_common.VERSION, key)
        self.assertEqual(version_string(image, "OriginalFilename"), "ta-bridge.exe")


if __name__ == "__main__":
    unittest.main()
