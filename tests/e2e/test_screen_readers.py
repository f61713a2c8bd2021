"""The real executable with the fake screen reader libraries beside it: which reader it
chooses, every call it makes into the library, in order, and how it follows a reader
that stops and starts again."""

import os
import shutil
import time
import unittest

from harness import BUILD_DIR, PREFIX, WINDOWS, Bridge, BridgeTestCase, bridge_executable, native_path, startup_lines, wait_until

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

    def set_tolk_loaded(self, loaded):
        with open(self.path("tolk.control"), "w") as f:
            f.write("loaded\n" if loaded else "unloaded\n")

    def calls(self, which):
        """The calls recorded by a fake so far, without their timestamps."""
        try:
            with open(self.path(which + ".calls"), "rb") as f:
                data = f.read().decode("utf-8")
        except FileNotFoundError:
            return []
        return [line.split("\t", 1)[1] for line in data.split("\n") if line]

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
            self.append_lines("a\t1\tHola, caf\u00e9 \U0001F600", "b\t0\tSin prisa", "@cancel", "@ping")
            self.wait_for_call("nvda", SPEAK + "Sin prisa")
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
            self.expect_startup(bridge, "ninguno")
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
        self.set_tolk_loaded(True)
        exe = self.install(fake("Tolk.dll"))
        with self.start(executable=exe) as bridge:
            self.expect_startup(bridge, "Tolk")
            self.append_lines("a\t1\tprimera", "b\t0\tsegunda", "@cancel")
            self.wait_for_call("tolk", "Tolk_Silence")
            calls = [c for c in self.calls("tolk") if not c.startswith("Tolk_IsLoaded")]
        self.assertEqual(
            calls,
            [
                "load\tTolk.dll", "Tolk_Load",
                "Tolk_Output\ttrue\t" + STARTUP_SENTENCE,
                "Tolk_Output\ttrue\tprimera",
                "Tolk_Output\tfalse\tsegunda",
                "Tolk_Silence",
            ],
        )

    def test_a_tolk_that_is_not_loaded_or_lacks_an_export_is_released(self):
        cases = [
            ("not loaded", fake("Tolk.dll"), ["load\tTolk.dll", "Tolk_Load", "Tolk_IsLoaded\tfalse", "unload\tTolk.dll"]),
            ("without Tolk_Silence", fake("fakes", "tolk-without-silence", "Tolk.dll"), ["load\tTolk.dll", "unload\tTolk.dll"]),
        ]
        for label, library, expected in cases:
            with self.subTest(label):
                shutil.rmtree(self.path("install"), ignore_errors=True)
                if os.path.exists(self.path("tolk.calls")):
                    os.remove(self.path("tolk.calls"))
                self.set_tolk_loaded(label != "not loaded")
                exe = self.install(library)
                with self.start(executable=exe) as bridge:
                    self.expect_startup(bridge, "ninguno")
                    self.assertEqual(self.calls("tolk")[: len(expected)], expected)


if __name__ == "__main__":
    unittest.main()
