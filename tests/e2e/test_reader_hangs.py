"""The real executable beside library doubles that stop answering on command: a speak
that hangs holds nothing else of the bridge, a Tolk_Load that hangs does not keep it from
starting, and a reader that hangs for good leaves the loop at its pace."""

import time
import unittest

from harness import PREFIX, wait_until
from test_screen_readers import SPEAK, STARTUP_SENTENCE, ScreenReaderTestCase, fake, native_path

# How long a reader's call may run before the console says that it does not answer.
SILENT_AFTER = 8
NOT_ANSWERING = PREFIX + "NVDA no responde; reinícielo si sigue callado."
ANSWERS_AGAIN = PREFIX + "NVDA responde de nuevo."
# A probe that has not returned after this long is left for the next kind.
PROBE_TIMEOUT = 4
# A line of the opener, printed on the loop's own thread.
UNKNOWN = PREFIX + "@open: documento desconocido '%s'"


class HungReader(ScreenReaderTestCase):
    def setUp(self):
        super().setUp()
        self.env["TA_FAKE_NVDA_HANG"] = native_path(self.path("nvda.hang"))
        self.env["TA_FAKE_TOLK_HANG"] = native_path(self.path("tolk.hang"))

    def hang(self, which, command):
        with open(self.path(which + ".hang"), "w") as f:
            f.write(command)

    def spoken(self):
        return [c[len(SPEAK):] for c in self.calls("nvda") if c.startswith(SPEAK)]

    def open_and_time(self, bridge, key):
        """Appends an @open line: the seconds until its console line, other lines passed over."""
        start = time.monotonic()
        self.append("ta-speech.log", "@open\t%s\n" % key)
        while True:
            line = bridge.read_line(timeout=5)
            if line == UNKNOWN % key:
                return time.monotonic() - start
            self.assertIn(line, [NOT_ANSWERING], "unexpected console line")

    def start_nvda_that_hangs_at_the_next_line(self, how_long):
        self.set_nvda_running(True)
        bridge = self.start()
        self.addCleanup(bridge.stop)
        self.expect_startup(bridge, "NVDA")
        self.wait_for_call("nvda", SPEAK + STARTUP_SENTENCE)
        self.hang("nvda", "nvdaController_speakText %s" % how_long)
        self.append_lines("a\t0\tprimera")
        self.wait_for_call("nvda", "hang\tnvdaController_speakText")
        return bridge

    def test_a_speak_that_hangs_10_s_holds_neither_the_opener_nor_the_lines_after_it(self):
        bridge = self.start_nvda_that_hangs_at_the_next_line(10)
        hung_at = time.monotonic()
        self.append("ta-speech.log", "a\t0\tsegunda\n")
        self.assertLess(self.open_and_time(bridge, "durante"), 0.05)
        # In writes of their own: the flag-1 line drops "segunda", which still waits.
        time.sleep(0.1)
        self.append("ta-speech.log", "a\t1\ttercera\n")
        time.sleep(0.1)
        self.append("ta-speech.log", "a\t0\tcuarta\n")
        self.assertEqual(bridge.read_line(timeout=SILENT_AFTER + 3), NOT_ANSWERING)
        self.assertGreaterEqual(time.monotonic() - hung_at, SILENT_AFTER - 0.5)
        self.assertEqual(bridge.read_line(timeout=5), ANSWERS_AGAIN)
        self.wait_for_call("nvda", SPEAK + "cuarta")
        time.sleep(0.2)
        self.assertEqual(self.spoken(), [STARTUP_SENTENCE, "primera", "tercera", "cuarta"])
        self.assertTrue(bridge.no_line_for(0.3))

    def test_a_reader_that_stopped_answering_loses_the_oldest_lines_beyond_the_bound_and_says_how_many(self):
        bridge = self.start_nvda_that_hangs_at_the_next_line(10)
        self.assertEqual(bridge.read_line(timeout=SILENT_AFTER + 3), NOT_ANSWERING)
        # 8192 lines wait at most for a reader that does not answer.
        self.append("ta-speech.log", "".join("a\t0\tn%d\n" % i for i in range(8200)))
        self.assertEqual(bridge.read_line(timeout=10), PREFIX + "NVDA responde; 8 líneas perdidas.")
        self.assertTrue(wait_until(lambda: self.spoken()[-1:] == ["n8199"], timeout=120), self.spoken()[-3:])
        self.assertEqual(self.spoken(), [STARTUP_SENTENCE, "primera"] + ["n%d" % i for i in range(8, 8200)])

    def test_a_reader_that_hangs_for_good_leaves_the_loop_at_its_pace(self):
        bridge = self.start_nvda_that_hangs_at_the_next_line("forever")
        # Over the first checks and the console line: every @open is opened within a pass
        # or two.
        delays = []
        deadline = time.monotonic() + SILENT_AFTER + 2
        while time.monotonic() < deadline:
            delays.append(self.open_and_time(bridge, "abierto %d" % len(delays)))
            time.sleep(0.1)
        self.assertLess(max(delays), 0.05, sorted(delays)[-5:])
        self.assertEqual(self.calls("nvda").count("nvdaController_testIfRunning\trunning"), 1,
                         "a check waits for no busy reader")
        self.assertIsNone(bridge.process.poll())


class HungProbe(ScreenReaderTestCase):
    def test_a_tolk_load_that_does_not_return_is_left_and_the_bridge_starts_on_the_next_kind(self):
        self.env["TA_FAKE_TOLK_HANG"] = native_path(self.path("tolk.hang"))
        with open(self.path("tolk.hang"), "w") as f:
            f.write("Tolk_Load forever")
        self.set_tolk_reader(True)
        exe = self.install(fake("Tolk.dll"))
        start = time.monotonic()
        with self.start(executable=exe) as bridge:
            expected = [
                PREFIX + "Puente de voz de Tarvik Vodura",
                PREFIX + "Vigilando: " + native_path(self.log),
                PREFIX + "La biblioteca de Tolk no responde; se prueba el siguiente lector.",
                PREFIX + "Lector activo: ninguno",
            ]
            lines = bridge.read_lines(4, timeout=PROBE_TIMEOUT + 10)
            self.assertTrue(lines[0].startswith(expected[0]), lines)
            self.assertEqual(lines[1:], expected[1:])
            self.assertLess(time.monotonic() - start, PROBE_TIMEOUT + 5)
            # Two checks later, the call that did not return is not made again.
            self.assertTrue(bridge.no_line_for(7))
            self.assertEqual(self.calls("tolk").count("Tolk_Load"), 1, self.calls("tolk"))


if __name__ == "__main__":
    unittest.main()
