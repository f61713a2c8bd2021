"""The log is a file, not a size or a spelling: a new log put in the old one's place is
read from its first byte however long it is; the line limit counts the log's bytes; and
a bridge started as a background job of a terminal set to "stty tostop" still speaks.
"""

import os
import select
import time
import unittest

from harness import WINDOWS, bridge_command, native_path, startup_lines, wait_until
from test_bad_input import STARTED, FakeNvdaRecord, SpeakingBridgeTestCase


class ANewLogInTheOldOnesPlace(SpeakingBridgeTestCase):
    def setUp(self):
        super().setUp()
        self.start_bridge()

    def test_a_longer_replacement_is_spoken_whole_and_the_old_log_never_again(self):
        self.write(b"x\t0\tviejo 1\nx\t0\tviejo 2\n")
        self.assertEqual(self.spoken_until_marker(), ["viejo 1", "viejo 2"])
        # A new session written in one go, already longer than what was read of the old
        # log, put in its place at once.
        new_lines = ["nueva %d" % i for i in range(40)]
        replacement = self.path("ta-speech.new")
        with open(replacement, "wb") as f:
            f.write("".join("x\t0\t%s\n" % line for line in new_lines).encode())
        self.assertGreater(os.path.getsize(replacement), os.path.getsize(self.log))
        os.replace(replacement, self.log)
        self.assertEqual(self.spoken_until_marker(), new_lines)
        self.assertEqual(self.record.spoken.count("viejo 1"), 1)

    def test_the_line_limit_counts_the_logs_bytes(self):
        # 400,000 bytes: well below 1 MiB, though each becomes three as U+FFFD.
        self.write(b"x\t1\t" + b"\xff" * 400000 + b"\n")
        spoken = self.spoken_until_marker()
        self.assertEqual(len(spoken), 1, "the line was dropped")
        self.assertEqual(spoken[0], "\ufffd" * 400000)
        # One byte over the limit is dropped, whatever the bytes.
        self.write(b"x\t1\t" + b"\xff" * ((1 << 20) - 3) + b"\n")
        self.assertEqual(self.spoken_until_marker(), [])


@unittest.skipIf(WINDOWS, "job control of a POSIX terminal")
class ABackgroundJobOfATerminal(SpeakingBridgeTestCase):
    def test_stty_tostop_never_stops_it(self):
        import pty

        log = self.path("ta-speech.log")
        open(log, "wb").close()
        control = self.path("nvda.control")
        with open(control, "w") as f:
            f.write("running\n")
        record = FakeNvdaRecord(self.path("nvda.calls"))
        command, env = bridge_command([log], {"TA_FAKE_NVDA_LOG": record.path, "TA_FAKE_NVDA_CONTROL": control})
        pid, master = pty.fork()
        if pid == 0:
            # An interactive shell with job control, the bridge one of its background jobs.
            os.chdir(self.dir)
            os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "-i"], env)
        self.addCleanup(lambda: (os.kill(pid, 9), os.waitpid(pid, 0), os.close(master)))
        script = "stty tostop; %s '%s' & echo \"job $!\"\n" % (command[0], log)
        os.write(master, script.encode())
        output = b""
        deadline = time.monotonic() + 30
        expected = startup_lines(log, reader="NVDA")[-1].encode()
        while expected not in output and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.5)
            if ready:
                try:
                    output += os.read(master, 65536)
                except OSError:
                    break
        job = [line for line in output.split(b"\n") if line.startswith(b"job ")]
        self.assertTrue(job, output)
        bridge_pid = int(job[-1].split()[1])
        self.addCleanup(lambda: os.kill(bridge_pid, 9))
        self.assertIn(expected, output, "the start-up lines never came")
        with open("/proc/%d/stat" % bridge_pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        self.assertNotEqual(state, "T", "stopped by the terminal")
        self.assertTrue(wait_until(lambda: STARTED in record.refresh(), timeout=30))
        with open(log, "ab") as f:
            f.write(b"x\t1\tde fondo\n")
        self.assertTrue(wait_until(lambda: "de fondo" in record.refresh(), timeout=30))


if __name__ == "__main__":
    unittest.main()
