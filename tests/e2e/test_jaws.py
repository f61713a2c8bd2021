"""The real executable and JAWS without Tolk: a JAWS of the tests' own, an in-process COM
server registered under JAWS's ProgID in a Wine prefix of this module's, and a window
of JAWS's class. Which reader the bridge chooses, every call it makes on JAWS's object,
exactly, and how it follows JAWS's window."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import (BUILD_DIR, PREFIX, WINDOWS, Bridge, BridgeTestCase, bridge_executable, native_path, startup_lines,
                     recorded_calls, wait_until, wine_environment)
from test_screen_readers import STARTUP_SENTENCE

REASON = PREFIX + "JAWS est\u00e1 activo, pero no se deja usar: actualice o repare JAWS."
JAWS_DLL = os.path.join(BUILD_DIR, "fakes", "jaws", "fake_jaws.dll")


def bridge_width():
    with open(bridge_executable(), "rb") as f:
        header = f.read(4096)
    offset = int.from_bytes(header[0x3C:0x40], "little")
    return 32 if int.from_bytes(header[offset + 4:offset + 6], "little") == 0x14C else 64


def braille(text):
    return "RunFunction\tBrailleString(\"%s\")" % text


@unittest.skipUnless(WINDOWS, "JAWS exists on Windows only")
class Jaws(BridgeTestCase):
    @classmethod
    def setUpClass(cls):
        # A window needs a display driver: Wine's null driver. The prefix is this
        # module's own copy, so the registration of the double touches no other test.
        cls.prefix_dir = tempfile.mkdtemp(prefix="ta-e2e-jaws-")
        cls.prefix = os.path.join(cls.prefix_dir, "wineprefix")
        shutil.copytree(os.environ.get("WINEPREFIX", os.path.join(BUILD_DIR, "wineprefix")), cls.prefix, symlinks=True)
        cls.wine_env = wine_environment(dict(os.environ, WINEPREFIX=cls.prefix))
        cls.wine(["reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics", "/d", "null", "/f"])
        cls.register(True)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=cls.wine_env, check=False, timeout=60)
        shutil.rmtree(cls.prefix_dir, True)

    @classmethod
    def wine(cls, args):
        subprocess.run(["wine"] + args, env=cls.wine_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60, check=True)
        subprocess.run(["wineserver", "-w"], env=cls.wine_env, timeout=60, check=False)

    @classmethod
    def register(cls, on):
        """regsvr32 of the double's own width, as JAWS's installer registers its object."""
        folder = "syswow64" if bridge_width() == 32 else "system32"
        cls.wine(["C:\\windows\\%s\\regsvr32.exe" % folder, "/s"] + ([] if on else ["/u"]) + [native_path(JAWS_DLL)])

    def setUp(self):
        super().setUp()
        self.log = self.path("ta-speech.log")
        open(self.log, "wb").close()
        self.env = {
            "WINEPREFIX": self.prefix,
            "TA_FAKE_JAWS_LOG": native_path(self.path("jaws.calls")),
            "TA_FAKE_JAWS_CONTROL": native_path(self.path("jaws.control")),
            "TA_FAKE_TOLK_LOG": native_path(self.path("tolk.calls")),
            "TA_FAKE_TOLK_CONTROL": native_path(self.path("tolk.control")),
        }

    def open_window(self):
        """JAWS's main window, until the returned function closes it."""
        window = subprocess.Popen(["wine", os.path.join(BUILD_DIR, "fakes", "jaws_window.exe")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=self.wine_env)

        def close():
            if window.poll() is None:
                window.stdin.close()
                try:
                    window.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    window.kill()
                    window.wait()
            window.stdout.close()
        self.addCleanup(close)
        self.assertEqual(window.stdout.readline().strip(), b"ready")
        return close

    def calls(self):
        """The calls recorded by the double so far, without their timestamps."""
        return recorded_calls(self.path("jaws.calls"))

    def wait_for_call(self, call, timeout=10.0):
        self.assertTrue(wait_until(lambda: call in self.calls(), timeout), (call[:200], [c[:200] for c in self.calls()]))

    def start(self, args=(), env=None, executable=None):
        return Bridge(list(args) + [native_path(self.log)], env=dict(self.env, **(env or {})), cwd=self.dir,
                      executable=executable)

    def append_lines(self, *lines):
        # What is appended before the bridge takes the log's size is never spoken.
        time.sleep(0.5)
        self.append("ta-speech.log", "".join(line + "\n" for line in lines))

    def test_speech_cancel_and_braille_reach_jaws_exactly(self):
        self.open_window()
        quoted = "dijo \"ven\" a C:\\juego\\ y \\\"fin\\"
        quoted_braille = "dijo 'ven' a C:\\\\juego\\\\ y \\\\'fin\\\\"
        long_text = ("a\u00f1o \u20ac \U0001F600 \"q\" \\ " * 7000)[:100_000]
        with self.start(["--braille"]) as bridge:
            self.assertEqual(bridge.read_lines(4), startup_lines(native_path(self.log), braille=True, reader="JAWS"))
            # One line at a time: a flag-1 line and @cancel drop what still waits before
            # them, as the reader itself would have cut it.
            for line, call in (("a\t1\tHola, caf\u00e9 \U0001F600", braille("Hola, caf\u00e9 \U0001F600")),
                               ("b\t0\tSin prisa", braille("Sin prisa")), ("@cancel", "StopSpeech"),
                               ("c\t0\t" + quoted, braille(quoted_braille))):
                self.append_lines(line)
                self.wait_for_call(call)
            self.append_lines("d\t1\t" + long_text)
            self.wait_for_call("SayString\t%s\ttrue" % long_text, timeout=20)
            time.sleep(0.3)
            # A call that JAWS answers with an exception costs that call alone.
            with open(self.path("jaws.control"), "w") as f:
                f.write("raise\n")
            self.append_lines("e\t0\tfalla")
            self.wait_for_call(braille("falla"))
            os.remove(self.path("jaws.control"))
            self.append_lines("f\t0\tsigue")
            self.wait_for_call(braille("sigue"))
            self.assertTrue(bridge.no_line_for(0.5))
        long_braille = long_text.replace("\\", "\\\\").replace("\"", "'")
        # The double is registered for a single-threaded apartment, as a caller in the
        # multithreaded one must expect: COM made it in an apartment of its own, and
        # every call below crossed to it.
        self.assertEqual(self.calls(), [
            "created\tsingle-threaded",
            "SayString\t%s\ttrue" % STARTUP_SENTENCE, braille(STARTUP_SENTENCE),
            "SayString\tHola, caf\u00e9 \U0001F600\ttrue", braille("Hola, caf\u00e9 \U0001F600"),
            "SayString\tSin prisa\tfalse", braille("Sin prisa"),
            "StopSpeech",
            "SayString\t%s\tfalse" % quoted, braille(quoted_braille),
            "SayString\t%s\ttrue" % long_text, braille(long_braille),
            "SayString\tfalla\tfalse", braille("falla"),
            "SayString\tsigue\tfalse", braille("sigue"),
        ])

    def test_jaws_window_gone_the_next_check_selects_again(self):
        close = self.open_window()
        with self.start() as bridge:
            self.assertEqual(bridge.read_lines(3), startup_lines(native_path(self.log), reader="JAWS"))
            self.wait_for_call("SayString\t%s\ttrue" % STARTUP_SENTENCE)
            self.assertTrue(bridge.no_line_for(3.5), "JAWS stays while its window does")
            close()
            self.assertEqual(bridge.read_line(timeout=10), PREFIX + "Cambio de lector: JAWS -> ninguno")
            # The object goes with the output.
            self.wait_for_call("released")
            self.open_window()
            self.assertEqual(bridge.read_line(timeout=10), PREFIX + "Cambio de lector: ninguno -> JAWS")
            self.append_lines("a\t0\totra vez")
            self.wait_for_call("SayString\totra vez\tfalse")
            self.assertTrue(bridge.no_line_for(0.5))
        self.assertEqual(self.calls(), [
            "created\tsingle-threaded", "SayString\t%s\ttrue" % STARTUP_SENTENCE, "released",
            "created\tsingle-threaded", "SayString\totra vez\tfalse",
        ])

    def test_window_without_the_object_tells_why_once_then_the_system_voice(self):
        self.register(False)
        self.addCleanup(self.register, True)
        self.open_window()
        # (label, extra environment, the reader chosen after the reason): without
        # Wine's voice every check looks again, and the reason is still said once.
        cases = [
            ("no system voice", {}, "ninguno"),
            ("Wine's voice", {"WINEDLLOVERRIDES": ""}, "SAPI"),
        ]
        for label, env, reader in cases:
            with self.subTest(label):
                with self.start(env=env) as bridge:
                    expected = startup_lines(native_path(self.log), reader=reader)
                    expected[2:2] = [REASON]
                    self.assertEqual(bridge.read_lines(len(expected), timeout=30), expected)
                    self.assertTrue(bridge.no_line_for(6.5))
        self.assertEqual(self.calls(), [])

    def test_tolk_present_comes_first(self):
        self.open_window()
        with open(self.path("tolk.control"), "w") as f:
            f.write("running\n")
        folder = self.path("install")
        os.makedirs(folder)
        shutil.copy2(bridge_executable(), folder)
        shutil.copy2(os.path.join(BUILD_DIR, "Tolk.dll"), folder)
        with self.start(executable=os.path.join(folder, os.path.basename(bridge_executable()))) as bridge:
            self.assertEqual(bridge.read_lines(3), startup_lines(native_path(self.log), reader="Tolk"))
            self.assertTrue(bridge.no_line_for(3.5))
        self.assertEqual(self.calls(), [], "JAWS's object is never made while Tolk serves")


if __name__ == "__main__":
    unittest.main()
