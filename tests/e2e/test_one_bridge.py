"""One bridge per log: a second bridge started for the log that another one follows
says so once and waits, and takes over when the first one ends; every line is spoken
once, by one of them."""

import os
import time
import unittest

from harness import PREFIX, WINDOWS, Bridge, native_path, startup_lines, wait_until
from test_bad_input import STARTED, FakeNvdaRecord, SpeakingBridgeTestCase

WAITING = PREFIX + "Ya hay otro puente de voz siguiendo este log; esperando a que termine."


class OneBridgePerLog(SpeakingBridgeTestCase):
    def setUp(self):
        super().setUp()
        self.env = {}
        if not WINDOWS:
            # The lock lives in the session's private runtime folder.
            runtime = self.path("run")
            os.mkdir(runtime, 0o700)
            self.env["XDG_RUNTIME_DIR"] = runtime
        self.start_bridge(extra_env=self.env)

    def second_bridge(self, spelling):
        env = {
            "TA_FAKE_NVDA_LOG": native_path(self.record.path),
            "TA_FAKE_NVDA_CONTROL": native_path(self.path("nvda.control")),
        }
        env.update(self.env)
        bridge = Bridge([spelling], env=env, cwd=self.dir)
        self.addCleanup(bridge.stop)
        return bridge

    def test_the_second_waits_quietly_then_takes_over_and_each_line_is_spoken_once(self):
        # The same file under another spelling of its path.
        spelling = "TA-SPEECH.LOG" if WINDOWS else os.path.join(".", "sub", "..", "ta-speech.log")
        os.mkdir(self.path("sub"))
        second = self.second_bridge(spelling)
        self.assertEqual(second.read_line(30), WAITING)
        self.assertTrue(second.no_line_for(1.0))
        self.write(b"x\t1\tuno\nx\t1\tdos\n")
        self.assertEqual(self.spoken_until_marker(), ["uno", "dos"])
        self.assertTrue(second.no_line_for(0.5), "the second bridge did more than wait")

        ended = time.monotonic()
        self.bridge.stop()
        expected = startup_lines(spelling, reader="NVDA")
        self.assertEqual(second.read_lines(len(expected), timeout=30), expected)
        took = time.monotonic() - ended
        self.assertTrue(wait_until(lambda: self.record.refresh()[self.heard:].count(STARTED) == 1, timeout=30))
        self.heard = len(self.record.spoken)
        self.write(b"x\t1\ttres\n")
        self.assertEqual(self.spoken_until_marker(), ["tres"])
        self.assertEqual(self.record.spoken.count("uno"), 1)
        # Generous: the takeover is one pass plus a start-up, far below this.
        self.assertLess(took, 10 if WINDOWS else 3, "took %.2f s to take over" % took)
        print("\ntakeover after the first was ended: %.2f s" % took)

    def test_bridges_on_other_logs_do_not_wait(self):
        other = self.path("otro.log")
        open(other, "wb").close()
        second = self.second_bridge(native_path(other))
        expected = startup_lines(native_path(other), reader="NVDA")
        self.assertEqual(second.read_lines(len(expected), timeout=30), expected)


if __name__ == "__main__":
    unittest.main()
