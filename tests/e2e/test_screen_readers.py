"""The real executable with the fake screen reader libraries beside it: which reader it
chooses, every call it makes into the library, in order, and how it follows a reader
that stops and starts again."""

import os
import shutil
import subprocess
import time
import unittest

from harness import (BUILD_DIR, PREFIX, WINDOWS, Bridge, BridgeTestCase, bridge_executable, native_path, startup_lines,
                     recorded_calls, wait_until, wine_environment)

STARTUP_SENTENCE = "Puente de voz de Tarvik Vodura iniciado."
NVDA = "nvdaControllerClient.dll"
NVDA64 = "nvdaControllerClient64.dll"
NVDA32 = "nvdaControllerClient32.dll"
TEST_IF_RUNNING = "nvdaController_testIfRunning"
SPEAK = "nvdaController_speakText\t"
CANCEL = "nvdaController_cancelSpeech"
BRAILLE = "nvdaController_brailleMessage\t"


def fake(*parts):
    """A fake library in the build tree: the defaults at its top, the variants under fakes/."""
    return os.path.join(BUILD_DIR, *parts)


class ScreenReaderTestCase(BridgeTestCase):
    def setUp(self):
        super().setUp()
        self.log = self.path("ta-speech.log")
        open(self.log, "wb").close()
        self.env = {
            "TA_FAKE_NVDA_LOG": native_path(self.path("nvda.calls")),
            "TA_FAKE_NVDA_CONTROL": native_path(self.path("nvda.control")),
            "TA_FAKE_TOLK_LOG": native_path(self.path("tolk.calls")),
            "TA_FAKE_TOLK_CONTROL": native_path(self.path("tolk.control")),
        }

    def set_nvda_running(self, running):
        with open(self.path("nvda.control"), "w") as f:
            f.write("running\n" if running else "stopped\n")

    def set_tolk_reader(self, running):
        """Lets the Tolk double initialise, with a reader running under it or none."""
        with open(self.path("tolk.control"), "w") as f:
            f.write("running\n" if running else "no reader\n")

    def calls(self, which):
        """The calls recorded by a fake so far, without their timestamps."""
        return recorded_calls(self.path(which + ".calls"))

    def wait_for_call(self, which, call, timeout=10.0):
        self.assertTrue(wait_until(lambda: call in self.calls(which), timeout), (call, self.calls(which)))

    def install(self, *libraries):
        """A folder holding a copy of the executable and of the given fake libraries only."""
        folder = self.path("install")
        os.makedirs(folder, exist_ok=True)
        shutil.copy2(bridge_executable(), folder)
        for library in libraries:
            shutil.copy2(library, folder)
        return os.path.join(folder, os.path.basename(bridge_executable()))

    def start(self, args=(), executable=None, cwd=None):
        return Bridge(list(args) + [native_path(self.log)], env=self.env, cwd=cwd or self.dir, executable=executable)

    def expect_startup(self, bridge, reader, braille=False):
        expected = startup_lines(native_path(self.log), braille=braille, reader=reader)
        self.assertEqual(bridge.read_lines(len(expected)), expected)

    def append_lines(self, *lines):
        # The bridge takes the log's size right after speaking its start-up sentence;
        # what is appended before that is never spoken.
        time.sleep(0.5)
        self.append("ta-speech.log", "".join(line + "\n" for line in lines))


def without_checks(calls):
    return [c for c in calls if not c.startswith(TEST_IF_RUNNING)]


class Nvda(ScreenReaderTestCase):
    def test_speech_and_braille_reach_nvda_in_order(self):
        self.set_nvda_running(True)
        with self.start(["--braille"]) as bridge:
            self.expect_startup(bridge, "NVDA", braille=True)
            self.append_lines("a\t1\tHola, caf\u00e9 \U0001F600", "b\t0\tSin prisa")
            self.wait_for_call("nvda", SPEAK + "Sin prisa")
            # Apart: a cancel drops what still waits before it.
            self.append_lines("@cancel", "@ping")
            self.assertTrue(wait_until(lambda: self.calls("nvda").count(CANCEL) == 3), self.calls("nvda"))
            time.sleep(0.2)
            calls = self.calls("nvda")
        self.assertEqual(calls[:2], ["load\t" + NVDA, TEST_IF_RUNNING + "\trunning"])
        self.assertEqual(
            without_checks(calls[2:]),
            [
                CANCEL, SPEAK + STARTUP_SENTENCE, BRAILLE + STARTUP_SENTENCE,
                CANCEL, SPEAK + "Hola, caf\u00e9 \U0001F600", BRAILLE + "Hola, caf\u00e9 \U0001F600",
                SPEAK + "Sin prisa", BRAILLE + "Sin prisa",
                CANCEL,
            ],
        )

    def test_a_reader_that_stops_is_left_and_taken_again_when_it_answers(self):
        self.set_nvda_running(True)
        with self.start() as bridge:
            self.expect_startup(bridge, "NVDA")
            self.set_nvda_running(False)
            self.assertEqual(bridge.read_line(timeout=10), PREFIX + "Cambio de lector: NVDA -> ninguno")
            # The old output gives its library back once the new one has been chosen.
            self.wait_for_call("nvda", "unload\t" + NVDA)
            self.set_nvda_running(True)
            self.assertEqual(bridge.read_line(timeout=10), PREFIX + "Cambio de lector: ninguno -> NVDA")
            self.append_lines("a\t1\totra vez")
            self.wait_for_call("nvda", SPEAK + "otra vez")
            self.assertTrue(bridge.no_line_for(0.5))

    def test_the_three_names_are_each_loaded_asked_and_released_in_turn(self):
        exe = self.install(fake(NVDA), fake("fakes", "nvda-64", NVDA64), fake("fakes", "nvda-32", NVDA32))
        with self.start(executable=exe) as bridge:
            self.expect_startup(bridge, "ninguno")
            calls = self.calls("nvda")
        expected = []
        for name in (NVDA, NVDA64, NVDA32):
            expected += ["load\t" + name, TEST_IF_RUNNING + "\tnot running", "unload\t" + name]
        self.assertEqual(calls[: len(expected)], expected)

    def test_a_later_name_is_used_when_the_first_is_missing(self):
        self.set_nvda_running(True)
        exe = self.install(fake("fakes", "nvda-64", NVDA64), fake("fakes", "nvda-32", NVDA32))
        with self.start(executable=exe) as bridge:
            self.expect_startup(bridge, "NVDA")
            self.wait_for_call("nvda", SPEAK + STARTUP_SENTENCE)
            self.assertEqual(
                self.calls("nvda"), ["load\t" + NVDA64, TEST_IF_RUNNING + "\trunning", CANCEL, SPEAK + STARTUP_SENTENCE]
            )

    def test_a_library_without_a_required_export_is_released_unasked(self):
        self.set_nvda_running(True)
        exe = self.install(fake("fakes", "nvda-without-cancel", NVDA))
        with self.start(executable=exe) as bridge:
            expected = startup_lines(native_path(self.log))
            expected[2:2] = [PREFIX + "%s est\u00e1 incompleta; ponga otra m\u00e1s nueva." % NVDA]
            self.assertEqual(bridge.read_lines(len(expected)), expected)
            self.assertEqual(self.calls("nvda")[:2], ["load\t" + NVDA, "unload\t" + NVDA])

    def test_without_the_braille_export_speech_still_works(self):
        self.set_nvda_running(True)
        exe = self.install(fake("fakes", "nvda-without-braille", NVDA))
        with self.start(["--braille"], executable=exe) as bridge:
            self.expect_startup(bridge, "NVDA", braille=True)
            self.append_lines("a\t0\thola")
            self.wait_for_call("nvda", SPEAK + "hola")
            time.sleep(0.2)
            self.assertEqual(without_checks(self.calls("nvda")[2:]), [CANCEL, SPEAK + STARTUP_SENTENCE, SPEAK + "hola"])

    def test_a_library_planted_in_the_working_directory_is_not_loaded(self):
        self.set_nvda_running(True)
        exe = self.install()
        planted = self.path("planted")
        os.makedirs(planted)
        shutil.copy2(fake(NVDA), planted)
        with self.start(executable=exe, cwd=planted) as bridge:
            self.expect_startup(bridge, "ninguno")
        self.assertEqual(self.calls("nvda"), [])
        # The same library beside the executable is found.
        shutil.copy2(fake(NVDA), os.path.dirname(exe))
        with self.start(executable=exe, cwd=planted) as bridge:
            self.expect_startup(bridge, "NVDA")


class Tolk(ScreenReaderTestCase):
    def test_with_only_tolk_present_it_speaks_with_one_call_per_line(self):
        self.set_tolk_reader(True)
        exe = self.install(fake("Tolk.dll"))
        with self.start(executable=exe) as bridge:
            self.expect_startup(bridge, "Tolk")
            self.append_lines("a\t1\tprimera", "b\t0\tsegunda")
            self.wait_for_call("tolk", "Tolk_Output\tfalse\tsegunda\treader")
            # Apart: a cancel drops what still waits before it.
            self.append_lines("@cancel")
            self.wait_for_call("tolk", "Tolk_Silence")
            calls = [c for c in self.calls("tolk") if not c.startswith("Tolk_IsLoaded")]
        self.assertEqual(
            calls,
            [
                "load\tTolk.dll", "Tolk_Load", "Tolk_TrySAPI\ttrue",
                "Tolk_Output\ttrue\t" + STARTUP_SENTENCE + "\treader",
                "Tolk_Output\ttrue\tprimera\treader",
                "Tolk_Output\tfalse\tsegunda\treader",
                "Tolk_Silence",
            ],
        )

    def test_tolks_voice_speaks_while_no_reader_runs_and_the_reader_takes_over_when_it_does(self):
        # (reader at start, then the reader's state before each line): every line is
        # heard, by the reader while it runs and by Tolk's voice otherwise, and the
        # output stays Tolk throughout.
        cases = [
            ("no reader, one started later, then gone", False, [True, False]),
            ("a reader at start, then gone, then back", True, [False, True]),
        ]
        for label, at_start, later in cases:
            with self.subTest(label):
                shutil.rmtree(self.path("install"), ignore_errors=True)
                if os.path.exists(self.path("tolk.calls")):
                    os.remove(self.path("tolk.calls"))
                self.set_tolk_reader(at_start)
                exe = self.install(fake("Tolk.dll"))
                who = lambda running: "reader" if running else "voice"
                with self.start(executable=exe) as bridge:
                    self.expect_startup(bridge, "Tolk")
                    self.wait_for_call("tolk", "Tolk_Output\ttrue\t" + STARTUP_SENTENCE + "\t" + who(at_start))
                    for number, running in enumerate(later):
                        self.set_tolk_reader(running)
                        self.append_lines("a\t1\tlinea %d" % number)
                        self.wait_for_call("tolk", "Tolk_Output\ttrue\tlinea %d\t%s" % (number, who(running)))
                    # Past an output check: Tolk stays, with no change of reader.
                    self.assertTrue(bridge.no_line_for(3.5))
                outputs = [c for c in self.calls("tolk") if c.startswith("Tolk_Output")]
                self.assertEqual(len(outputs), 1 + len(later), outputs)

    def test_a_tolk_that_is_not_loaded_or_lacks_an_export_is_released(self):
        cases = [
            ("not loaded", fake("Tolk.dll"),
             ["load\tTolk.dll", "Tolk_Load", "Tolk_TrySAPI\ttrue", "Tolk_IsLoaded\tfalse", "unload\tTolk.dll"]),
            ("without Tolk_Silence", fake("fakes", "tolk-without-silence", "Tolk.dll"), ["load\tTolk.dll", "unload\tTolk.dll"]),
        ]
        for label, library, expected in cases:
            with self.subTest(label):
                shutil.rmtree(self.path("install"), ignore_errors=True)
                for name in ("tolk.calls", "tolk.control"):
                    if os.path.exists(self.path(name)):
                        os.remove(self.path(name))
                if label != "not loaded":
                    self.set_tolk_reader(True)
                exe = self.install(library)
                with self.start(executable=exe) as bridge:
                    bridge.read_lines(2)
                    self.assertTrue(wait_until(lambda: len(self.calls("tolk")) >= len(expected)))
                    self.assertEqual(self.calls("tolk")[: len(expected)], expected)

    def test_a_tolk_speaking_through_its_voice_gives_way_to_nvda_once_nvda_answers(self):
        # Tolk knows NVDA's library by other names than the one beside the bridge: NVDA,
        # started after the bridge or restarted while the game runs, must get the lines
        # back from Tolk's voice.
        self.set_tolk_reader(False)
        exe = self.install(fake("Tolk.dll"), fake(NVDA))
        with self.start(executable=exe) as bridge:
            self.expect_startup(bridge, "Tolk")
            self.assertTrue(bridge.no_line_for(3.5))
            for turn in range(2):
                self.set_nvda_running(True)
                self.assertEqual(bridge.read_line(timeout=10), PREFIX + "Cambio de lector: Tolk -> NVDA")
                self.append_lines("a\t0\tcon NVDA %d" % turn)
                self.wait_for_call("nvda", SPEAK + "con NVDA %d" % turn)
                # NVDA restarts: the voice fills in, then NVDA takes over again, once.
                self.set_nvda_running(False)
                self.assertEqual(bridge.read_line(timeout=10), PREFIX + "Cambio de lector: NVDA -> Tolk")
            self.assertTrue(bridge.no_line_for(3.5))
        spoken_by_tolk = [c for c in self.calls("tolk") if c.startswith("Tolk_Output")]
        self.assertEqual(spoken_by_tolk, ["Tolk_Output\ttrue\t" + STARTUP_SENTENCE + "\tvoice"])

    def test_a_tolk_without_its_voice_switch_is_taken_as_it_is(self):
        self.set_tolk_reader(True)
        exe = self.install(fake("fakes", "tolk-without-try-sapi", "Tolk.dll"))
        with self.start(executable=exe) as bridge:
            self.expect_startup(bridge, "Tolk")
            self.wait_for_call("tolk", "Tolk_Output\ttrue\t" + STARTUP_SENTENCE + "\treader")
        self.assertEqual(self.calls("tolk")[:3], ["load\tTolk.dll", "Tolk_Load", "Tolk_IsLoaded\ttrue"])


def file_width(path):
    """32 or 64: the width a program or library file was built for, from its header."""
    with open(path, "rb") as f:
        header = f.read(4096)
    if header[:4] == b"\x7fELF":
        return 32 if header[4] == 1 else 64
    offset = int.from_bytes(header[0x3C:0x40], "little")
    return 32 if int.from_bytes(header[offset + 4:offset + 6], "little") == 0x14C else 64


def other_width_library(folder, name):
    """A library of the other width than the bridge's, under `name` in `folder`. Under
    Wine the NVDA double built by the other compiler; natively an ELF file of the other
    class, which the loader refuses by its header alone."""
    target = os.path.join(folder, name)
    if WINDOWS:
        shutil.copy2(fake("fakes", "other-width", NVDA), target)
    else:
        header = bytearray(4096)
        header[:5] = b"\x7fELF" + bytes([1 if file_width(bridge_executable()) == 64 else 2])
        with open(target, "wb") as f:
            f.write(header)
    return target


class Reasons(ScreenReaderTestCase):
    """Why a reader's library beside the bridge is not used: said once, and the first
    reason of a start-up also spoken after the start-up sentence."""

    def widths(self):
        bridge = file_width(bridge_executable())
        return "es de %d bits; ponga la de %d bits." % (96 - bridge, bridge)

    def start_with(self, libraries, others=()):
        exe = self.install(*libraries)
        for name in others:
            other_width_library(os.path.dirname(exe), name)
        return self.start(executable=exe)

    def test_each_reason_once(self):
        cases = [
            ("the other width under every name", [], [NVDA, NVDA64, NVDA32, "Tolk.dll"],
             ["%s %s" % (name, self.widths()) for name in (NVDA, NVDA64, NVDA32, "Tolk.dll")]),
            ("a function missing", [fake("fakes", "nvda-without-cancel", NVDA),
                                    fake("fakes", "tolk-without-silence", "Tolk.dll")], [],
             ["%s est\u00e1 incompleta; ponga otra m\u00e1s nueva." % NVDA,
              "Tolk.dll est\u00e1 incompleta; ponga otra m\u00e1s nueva."]),
            ("the other width beside a name that loads", [fake("fakes", "nvda-64", NVDA64)], [NVDA, NVDA32], []),
            ("a reader that does not run", [fake(NVDA)], [], []),
        ]
        for label, libraries, others, reasons in cases:
            with self.subTest(label):
                shutil.rmtree(self.path("install"), ignore_errors=True)
                with self.start_with(libraries, others) as bridge:
                    expected = startup_lines(native_path(self.log))
                    expected[2:2] = [PREFIX + reason for reason in reasons]
                    self.assertEqual(bridge.read_lines(len(expected)), expected)
                    # Not again at the checks that follow, every 3 s.
                    self.assertTrue(bridge.no_line_for(6.5))

    def test_the_first_reason_is_spoken_after_the_start_up_sentence(self):
        self.set_tolk_reader(False)
        with self.start_with([fake("Tolk.dll")], [NVDA]) as bridge:
            reason = "%s %s" % (NVDA, self.widths())
            self.assertEqual(bridge.read_lines(4)[2:], [PREFIX + reason, PREFIX + "Lector activo: Tolk"])
            self.wait_for_call("tolk", "Tolk_Output\tfalse\t" + reason + "\tvoice")
        outputs = [c for c in self.calls("tolk") if c.startswith("Tolk_Output")]
        self.assertEqual(outputs, ["Tolk_Output\ttrue\t" + STARTUP_SENTENCE + "\tvoice",
                                   "Tolk_Output\tfalse\t" + reason + "\tvoice"])

    @unittest.skipUnless(WINDOWS, "NVDA's window exists on Windows only")
    def test_nvda_running_without_a_library_beside_the_bridge(self):
        # A window needs a display driver: Wine's null driver, in a prefix of this test's
        # own, shared by the window's program and the bridge.
        prefix = self.path("wineprefix")
        shutil.copytree(os.environ.get("WINEPREFIX", os.path.join(BUILD_DIR, "wineprefix")), prefix, symlinks=True)
        wine_env = wine_environment(dict(os.environ, WINEPREFIX=prefix))
        self.addCleanup(subprocess.run, ["wineserver", "-k"], env=wine_env, check=False)
        subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics", "/d", "null", "/f"],
                       env=wine_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=True)
        subprocess.run(["wineserver", "-w"], env=wine_env, timeout=60, check=False)
        self.env["WINEPREFIX"] = prefix
        window = subprocess.Popen(["wine", fake("fakes", "nvda_window.exe")], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, env=wine_env)

        def stop():
            window.stdin.close()
            try:
                window.wait(timeout=10)
            except subprocess.TimeoutExpired:
                window.kill()
                window.wait()
        self.addCleanup(stop)
        self.assertEqual(window.stdout.readline().strip(), b"ready")
        with self.start_with([]) as bridge:
            expected = startup_lines(native_path(self.log))
            expected[2:2] = [PREFIX + "NVDA est\u00e1 activo: ponga nvdaControllerClient.dll junto al puente."]
            self.assertEqual(bridge.read_lines(len(expected)), expected)
            self.assertTrue(bridge.no_line_for(3.5))
        # With a library beside the bridge, its own answer decides: nothing to say.
        with self.start_with([fake(NVDA)]) as bridge:
            self.expect_startup(bridge, "ninguno")
            self.assertTrue(bridge.no_line_for(0.5))


if __name__ == "__main__":
    unittest.main()
