"""ta-bridge.exe runs on a bare Windows: it imports only Windows system DLLs (no DLL of
the compiler's runtime can ship), it carries the project's version, and its application
manifest names the Windows versions it supports and asks for no more than the user's rights."""

import os
import re
import struct
import subprocess
import unittest
import xml.etree.ElementTree as ElementTree

import release_common

OBJDUMP = os.environ.get("TA_OBJDUMP", "x86_64-w64-mingw32-objdump")

# Every Windows has these. A DLL that is not in this list has to be looked at before it
# may be added: a compiler runtime (libstdc++-6, libgcc_s_*, libwinpthread-1) must never be.
SYSTEM_DLLS = {
    "kernel32.dll", "ntdll.dll", "msvcrt.dll", "user32.dll", "advapi32.dll",
    "shell32.dll", "shlwapi.dll", "ole32.dll", "oleaut32.dll",
    # The RPC runtime, for the bridge's own client of NVDA's controller interface.
    "rpcrt4.dll",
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


RT_MANIFEST = 24

# The supportedOS identifiers, as Microsoft documents them.
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


def resource(image, type_id, name_id):
    """The bytes of the resource (type_id, name_id) in the first language, read the way
    the loader reads them: the resource data directory, then its three levels; or None."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        return None
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva, _ = struct.unpack_from("<II", image, directories + 2 * 8)
    if rsrc_rva == 0:
        return None

    def offset(rva):
        for i in range(sections):
            at = optional + optional_size + 40 * i
            size, address, _, raw = struct.unpack_from("<IIII", image, at + 8)
            if address <= rva < address + max(size, 1):
                return raw + rva - address
        raise AssertionError("RVA %#x is in no section" % rva)

    base = offset(rsrc_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", image, base + directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image, base + directory + 16 + 8 * i)
            yield name, target

    def find(directory, wanted):
        for name, target in entries(directory):
            if wanted is None or name == wanted:
                return target
        return None

    level = 0
    for wanted in (type_id, name_id, None):
        target = find(level, wanted)
        if target is None:
            return None
        level = target & 0x7FFFFFFF
    data_rva, size = struct.unpack_from("<II", image, base + level)
    return image[offset(data_rva):offset(data_rva) + size]


def manifest_facts(text):
    """(supportedOS identifiers, requested execution levels) of a manifest."""
    root = ElementTree.fromstring(text)
    ids = {e.get("Id").lower() for e in root.iter("{urn:schemas-microsoft-com:compatibility.v1}supportedOS")}
    levels = [e.get("level") for e in root.iter() if e.tag.endswith("}requestedExecutionLevel")]
    return ids, levels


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


class ManifestTest(unittest.TestCase):
    def test_the_checker_rejects_a_manifest_that_asks_for_administrator(self):
        text = b"""<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
          <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>
          <requestedExecutionLevel level="requireAdministrator"/></requestedPrivileges></security></trustInfo>
          <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1"><application>
          <supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/></application></compatibility></assembly>"""
        self.assertEqual(manifest_facts(text), ({"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}, ["requireAdministrator"]))

    def test_bridge_supports_windows_7_to_11_as_the_invoking_user(self):
        with open(os.path.join(release_common.BUILD_DIR, "ta-bridge.exe"), "rb") as f:
            image = f.read()
        text = resource(image, RT_MANIFEST, 1)
        self.assertIsNotNone(text, "no manifest resource (type 24, id 1)")
        ids, levels = manifest_facts(text)
        self.assertEqual(ids, set(SUPPORTED_OS), sorted(SUPPORTED_OS.get(i, i) for i in ids))
        self.assertEqual(levels, ["asInvoker"])


if __name__ == "__main__":
    unittest.main()
