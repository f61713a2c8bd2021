"""@open with the real executable: the console lines, and what the default handler receives.

The bridge runs from a copy in a folder of the test's own, beside a fake handler of
ours (cmd.exe under Wine, xdg-open on Linux) that records what it was given.
"""

import os
import shutil
import time

from harness import (BUILD_DIR, EXE_NAME, PREFIX, WINDOWS, Bridge, BridgeTestCase, bridge_children, native_path,
                     wait_until)

URL = "https://example.org/buscar?q=a b&c|d^e<f>g;$HOME`id`año"


class Open(BridgeTestCase):
    def setUp(self):
        super().setUp()
        self.bridge_dir = self.path("bridge")
        self.records = self.path("records")
        self.data = self.path("data")
        for folder in (self.bridge_dir, self.records, self.data):
            os.makedirs(folder)
        self.exe = os.path.join(self.bridge_dir, EXE_NAME)
        shutil.copy2(os.path.join(BUILD_DIR, EXE_NAME), self.exe)
        if WINDOWS:
            self.handler = os.path.join(self.bridge_dir, "cmd.exe")
            shutil.copy2(os.path.join(BUILD_DIR, "fakes", "cmd", "cmd.exe"), self.handler)
            # Wine keeps its own LOCALAPPDATA, which has no TarvikRavora folder.
            self.env = {"TA_FAKE_CMD_RECORD": native_path(self.records)}
        else:
            self.handler = os.path.join(self.bridge_dir, "xdg-open")
            shutil.copy2(os.path.join(BUILD_DIR, "fakes", "xdg-open", "xdg-open"), self.handler)
            # No system-wide data folder unless a test names one: the default ones are the
            # machine's own.
            self.env = {"TA_FAKE_XDG_OPEN_RECORD": self.records, "XDG_DATA_HOME": self.data, "XDG_DATA_DIRS": "none"}
        self.log = self.path("ta-speech.log")
        self.append("ta-speech.log", "")

    def start(self):
        bridge = Bridge([native_path(self.log)], env=self.env, cwd=self.dir, executable=self.exe)
        self.addCleanup(bridge.stop)
        line = ""
        while not line.startswith(PREFIX + "Lector activo: "):
            line = bridge.read_line(30)
            self.assertIsNotNone(line)
        bridge.raw.clear()
        return bridge

    def recorded(self, count):
        def finished():
            names = [n for n in os.listdir(self.records) if n.startswith("call-") and not n.endswith(".tmp")]
            return names if len(names) >= count else None

        names = wait_until(finished, timeout=30) or []
        result = []
        for name in names:
            with open(os.path.join(self.records, name), "rb") as f:
                data = f.read()
            if WINDOWS:
                result.append(data.decode("utf-8"))
            else:
                result.append([a.decode("utf-8", "surrogateescape") for a in data.split(b"\0")[:-1]])
        return result

    def handed_on(self, target):
        """What the fake handler must have recorded for `target`."""
        if WINDOWS:
            return '"%s" /C start "" "%s"' % (native_path(self.handler), target)
        return [self.handler, target]

    def test_each_kind_of_request_prints_its_line_and_only_the_targets_are_handed_on(self):
        document = os.path.join(self.bridge_dir, "MANUAL-USUARIO-ES.html")
        with open(document, "w") as f:
            f.write("<html></html>")
        bridge = self.start()
        requests = [
            "@open\t \u00a0" + URL + "\u3000\r\n",
            "@open\t Manual_es \n",
            "@open\t\n",
            "@open\tteclas_en\n",
            "@open\tmanual_es\t\n",
        ]
        self.append("ta-speech.log", "".join(requests))
        expected = [
            PREFIX + "Abriendo URL en el navegador: " + URL,
            PREFIX + "@open: documento desconocido 'Manual_es'",
            PREFIX + "@open: documento desconocido ''",
            PREFIX + "@open: no se encontro 'TECLAS-EN.html' (buscado en 2 rutas)",
            PREFIX + "Abriendo en el navegador: " + native_path(document),
        ]
        self.assertEqual(bridge.read_lines(len(expected)), expected)
        self.assertEqual(b"".join(bridge.raw), "".join(l + "\n" for l in expected).encode("utf-8"))

        records = self.recorded(2)
        want = [self.handed_on(URL), self.handed_on(native_path(document))]
        self.assertCountEqual(records, want)
        self.assertTrue(bridge.no_line_for(0.5))
        self.assertIsNone(bridge.process.poll())
        if not WINDOWS:
            # The handler has been handed on to init: nothing of the bridge's is left to reap.
            self.assertEqual(bridge_children(bridge.process.pid), [])

    def test_a_document_is_looked_for_beside_the_executable_then_per_user(self):
        if WINDOWS:
            self.skipTest("Wine sets LOCALAPPDATA from its prefix")
        per_user = os.path.join(self.data, "TarvikRavora")
        os.makedirs(per_user)
        with open(os.path.join(per_user, "TECLAS-ES.html"), "w") as f:
            f.write("<html></html>")
        # A folder of the document's name beside the executable counts as found.
        os.makedirs(os.path.join(self.bridge_dir, "TECLAS-EN.html"))
        bridge = self.start()
        self.append("ta-speech.log", "@open\tteclas_es\n@open\tteclas_en\n@open\tmanual_en\n")
        expected = [
            PREFIX + "Abriendo en el navegador: " + os.path.join(per_user, "TECLAS-ES.html"),
            PREFIX + "Abriendo en el navegador: " + os.path.join(self.bridge_dir, "TECLAS-EN.html"),
            PREFIX + "@open: no se encontro 'MANUAL-USUARIO-EN.html' (buscado en 2 rutas)",
        ]
        self.assertEqual(bridge.read_lines(len(expected)), expected)
        self.assertCountEqual(
            self.recorded(2),
            [
                self.handed_on(os.path.join(per_user, "TECLAS-ES.html")),
                self.handed_on(os.path.join(self.bridge_dir, "TECLAS-EN.html")),
            ],
        )

    def test_a_document_is_looked_for_in_each_system_wide_data_folder_last(self):
        if WINDOWS:
            self.skipTest("Windows has no system-wide data folders")
        first, second = self.path("share1"), self.path("share2")
        for folder in (first, second):
            os.makedirs(os.path.join(folder, "TarvikRavora"))
        installed = os.path.join(second, "TarvikRavora", "TECLAS-ES.html")
        with open(installed, "w") as f:
            f.write("<html></html>")
        # Empty and relative entries are no folders; a relative one would name a folder
        # of whatever the working directory happens to be.
        os.makedirs(os.path.join(self.dir, "relative", "TarvikRavora", "MANUAL-USUARIO-EN.html"))
        self.env["XDG_DATA_DIRS"] = "::relative:" + first + "::" + second + ":"
        bridge = self.start()
        self.append("ta-speech.log", "@open\tteclas_es\n@open\tmanual_en\n")
        expected = [
            PREFIX + "Abriendo en el navegador: " + installed,
            PREFIX + "@open: no se encontro 'MANUAL-USUARIO-EN.html' (buscado en 4 rutas)",
        ]
        self.assertEqual(bridge.read_lines(len(expected)), expected)
        self.assertEqual(self.recorded(1), [self.handed_on(installed)])
        bridge.stop()

        # Unset or empty, the list is /usr/local/share:/usr/share.
        if any(os.path.exists(os.path.join(d, "TarvikRavora", "MANUAL-USUARIO-EN.html"))
               for d in ("/usr/local/share", "/usr/share")):
            self.skipTest("this machine has the manual installed")
        self.env["XDG_DATA_DIRS"] = ""
        bridge = self.start()
        self.append("ta-speech.log", "@open\tmanual_en\n")
        self.assertEqual(bridge.read_lines(1),
                         [PREFIX + "@open: no se encontro 'MANUAL-USUARIO-EN.html' (buscado en 4 rutas)"])

    def test_without_a_handler_the_bridge_says_what_it_opens_and_goes_on(self):
        if WINDOWS:
            self.skipTest("Windows always has a cmd.exe, and Wine's would open a real browser")
        os.remove(self.handler)
        self.env["PATH"] = "/nonexistent"
        bridge = self.start()
        self.append("ta-speech.log", "@open\thttps://example.org/\n@ping\n@open\tx\n")
        self.assertEqual(
            bridge.read_lines(2),
            [PREFIX + "Abriendo URL en el navegador: https://example.org/", PREFIX + "@open: documento desconocido 'x'"],
        )
        self.assertTrue(bridge.no_line_for(0.5))
        self.assertIsNone(bridge.process.poll())
        self.assertEqual(os.listdir(self.records), [])
