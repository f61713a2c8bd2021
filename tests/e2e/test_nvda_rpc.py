"""NVDA with nothing beside the bridge: the real executable reaching NVDA's side of its
controller interface (the RPC double, built from our IDL, showing NVDA's window) with
its own client, and leaving it to the libraries when one beside it can be used."""

import os
import shutil
import subprocess
import time
import unittest

from harness import PREFIX, WINDOWS, native_path, startup_lines, wait_until, wine_environment
from test_screen_readers import NVDA, STARTUP_SENTENCE, ScreenReaderTestCase, fake, other_width_library

TEST_IF_RUNNING = "testIfRunning"
SPEAK = "speakText\t"
CANCEL = "cancelSpeech"
BRAILLE = "brailleMessage\t"


def without_checks(calls):
    return [c for c in calls if c != TEST_IF_RUNNING]


@unittest.skipUnless(WINDOWS, "NVDA and its local RPC exist on Windows only")
class OwnClient(ScreenReaderTestCase):
    def setUp(self):
        super().setUp()
        # A window needs a display driver: Wine's null driver, in a prefix of this test's
        # own, shared by the double and the bridge.
        self.prefix = self.path("wineprefix")
        shutil.copytree(os.environ.get("WINEPREFIX", fake("wineprefix")), self.prefix, symlinks=True)
        self.wine_env = wine_environment(dict(os.environ, WINEPREFIX=self.prefix))
        self.addCleanup(subprocess.run, ["wineserver", "-k"], env=self.wine_env, check=False)
        subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics", "/d", "null", "/f"],
                       env=self.wine_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60,
                       check=True)
        subprocess.run(["wineserver", "-w"], env=self.wine_env, timeout=60, check=False)
        self.env["WINEPREFIX"] = self.prefix
        self.wine_env["TA_FAKE_NVDA_RPC_LOG"] = native_path(self.path("rpc.calls"))
        self.wine_env["TA_FAKE_NVDA_RPC_CONTROL"] = native_path(self.path("rpc.control"))
        self.nvda = None

    def start_nvda(self, window=True):
        """The double, serving and (unless told otherwise) showing NVDA's window."""
        args = [] if window else ["--without-window"]
        self.nvda = subprocess.Popen(["wine", fake("fakes", "nvda_rpc_server.exe")] + args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=self.wine_env)
        process = self.nvda

        def stop():
            if process.poll() is None:
                process.kill()
            process.wait()
        self.addCleanup(stop)
        self.assertEqual(process.stdout.readline().strip(), b"ready")

    def stop_nvda(self):
        self.nvda.stdin.close()
        self.nvda.wait(timeout=20)

    def set_nvda_answer(self, word):
        with open(self.path("rpc.control"), "w") as f:
            f.write(word + "\n")

    def test_speech_interrupt_cancel_and_braille_reach_nvda_in_order_and_exact(self):
        self.start_nvda()
        long_text = ("\u00f1and\u00fa \U0001F600 " * 8000)[:60_000]  # about 100 KB of UTF-8
        self.assertGreater(len(long_text.encode("utf-8")), 90_000)
        with self.start(["--braille"], executable=self.install()) as bridge:
            self.expect_startup(bridge, "NVDA", braille=True)
            # One line at a time: a flag-1 line and @cancel drop what still waits before
            # them, as NVDA itself would have cut it.
            for line, call in (("a\t1\tHola, caf\u00e9 \U0001F600", BRAILLE + "Hola, caf\u00e9 \U0001F600"),
                               ("b\t0\tSin prisa", BRAILLE + "Sin prisa")):
                self.append_lines(line)
                self.wait_for_call("rpc", call)
            made = len(self.calls("rpc"))
            self.append_lines("@cancel")
            self.assertTrue(wait_until(lambda: CANCEL in self.calls("rpc")[made:], 10))
            self.append_lines("c\t0\t" + long_text)
            self.wait_for_call("rpc", BRAILLE + long_text, timeout=20)
        self.assertEqual(self.calls("rpc")[0], TEST_IF_RUNNING)
        self.assertEqual(
            without_checks(self.calls("rpc")),
            [
                CANCEL, SPEAK + STARTUP_SENTENCE, BRAILLE + STARTUP_SENTENCE,
                CANCEL, SPEAK + "Hola, caf\u00e9 \U0001F600", BRAILLE + "Hola, caf\u00e9 \U0001F600",
                SPEAK + "Sin prisa", BRAILLE + "Sin prisa",
                CANCEL,
                SPEAK + long_text, BRAILLE + long_text,
            ],
        )

    def test_an_nvda_that_goes_is_left_at_the_next_check_and_taken_again_when_back(self):
        # (how NVDA goes, what the bridge must have seen of it before the check)
        cases = [
            ("closed between lines", None),
            ("gone in the middle of a call", "exit"),
            ("killed while it hangs in a call", "hang"),
        ]
        for label, answer in cases:
            with self.subTest(label):
                for name in ("rpc.calls", "rpc.control"):
                    if os.path.exists(self.path(name)):
                        os.remove(self.path(name))
                self.start_nvda()
                with self.start(executable=self.install()) as bridge:
                    self.expect_startup(bridge, "NVDA")
                    if answer is None:
                        self.stop_nvda()
                    else:
                        # The next call, the line's or a check's, is the one NVDA never answers.
                        made = len(self.calls("rpc"))
                        self.set_nvda_answer(answer)
                        self.append_lines("a\t0\tla \u00faltima")
                        self.assertTrue(wait_until(lambda: len(self.calls("rpc")) > made, timeout=10))
                        if answer == "hang":
                            self.nvda.kill()
                        self.nvda.wait(timeout=20)
                        os.remove(self.path("rpc.control"))
                    self.assertEqual(bridge.read_line(timeout=15), PREFIX + "Cambio de lector: NVDA -> ninguno")
                    self.start_nvda()
                    self.assertEqual(bridge.read_line(timeout=15), PREFIX + "Cambio de lector: ninguno -> NVDA")
                    self.append_lines("b\t0\totra vez")
                    self.wait_for_call("rpc", SPEAK + "otra vez")
                    self.assertEqual(bridge.process.poll(), None)
                self.stop_nvda()

    def test_a_library_of_the_other_width_beside_the_bridge_gives_way_to_the_own_client(self):
        self.start_nvda()
        exe = self.install()
        other_width_library(os.path.dirname(exe), NVDA)
        with self.start(executable=exe) as bridge:
            # No reason line: NVDA is reached all the same.
            self.expect_startup(bridge, "NVDA")
            self.append_lines("a\t0\tpor la v\u00eda propia")
            self.wait_for_call("rpc", SPEAK + "por la v\u00eda propia")
            self.assertTrue(bridge.no_line_for(3.5))

    def test_an_nvda_that_refuses_every_call_is_not_chosen_and_the_reason_stays(self):
        self.set_nvda_answer("error")
        self.start_nvda()
        with self.start(executable=self.install()) as bridge:
            expected = startup_lines(native_path(self.log))
            expected[2:2] = [PREFIX + "NVDA est\u00e1 activo: ponga nvdaControllerClient.dll junto al puente."]
            self.assertEqual(bridge.read_lines(len(expected)), expected)
            # Asked again at the next check, and still refused: nothing more is said.
            self.assertTrue(wait_until(lambda: self.calls("rpc").count(TEST_IF_RUNNING) >= 2, timeout=10))
            self.assertTrue(bridge.no_line_for(0.5))
        self.assertEqual(set(self.calls("rpc")), {TEST_IF_RUNNING})

    def test_without_nvdas_window_no_call_is_made(self):
        self.start_nvda(window=False)
        with self.start(executable=self.install()) as bridge:
            self.expect_startup(bridge, "ninguno")
            # Past two checks, each of which selects again.
            self.assertTrue(bridge.no_line_for(6.5))
        self.assertEqual(self.calls("rpc"), [])

    def test_a_library_that_can_be_used_comes_first(self):
        self.set_nvda_running(True)
        self.start_nvda()
        with self.start(executable=self.install(fake(NVDA))) as bridge:
            self.expect_startup(bridge, "NVDA")
            self.append_lines("a\t0\tpor la biblioteca")
            self.wait_for_call("nvda", "nvdaController_speakText\tpor la biblioteca")
        self.assertEqual(self.calls("rpc"), [])

    def test_a_tolk_speaking_through_its_voice_gives_way_when_nvda_starts(self):
        self.set_tolk_reader(False)
        with self.start(executable=self.install(fake("Tolk.dll"))) as bridge:
            self.expect_startup(bridge, "Tolk")
            self.assertTrue(bridge.no_line_for(3.5))
            self.start_nvda()
            self.assertEqual(bridge.read_line(timeout=10), PREFIX + "Cambio de lector: Tolk -> NVDA")
            self.append_lines("a\t0\tya con NVDA")
            self.wait_for_call("rpc", SPEAK + "ya con NVDA")
            self.assertTrue(bridge.no_line_for(3.5))
        self.assertNotIn("Tolk_Output\tfalse\tya con NVDA\tvoice", self.calls("tolk"))

    def test_an_nvda_that_hangs_does_not_silence_a_tolk_speaking_through_its_voice(self):
        # Asking whether Tolk should give way to NVDA is a call to NVDA: one that never
        # returns must not become Tolk's own silence.
        self.set_tolk_reader(False)
        self.set_nvda_answer("hang")
        with self.start(executable=self.install(fake("Tolk.dll"))) as bridge:
            self.expect_startup(bridge, "Tolk")
            self.start_nvda()
            self.wait_for_call("rpc", TEST_IF_RUNNING)
            self.append_lines("a\t0\tsigue con Tolk")
            self.wait_for_call("tolk", "Tolk_Output\tfalse\tsigue con Tolk\tvoice")
            self.assertTrue(bridge.no_line_for(9.5))
            self.append_lines("a\t0\ty sigue")
            self.wait_for_call("tolk", "Tolk_Output\tfalse\ty sigue\tvoice")


if __name__ == "__main__":
    unittest.main()
