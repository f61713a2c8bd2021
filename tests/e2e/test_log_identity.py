"""The log is what it holds, not a size or a spelling: a new log put in the old one's
place is read from its first byte however long it is, whichever way the writer put it
there; the line limit counts the log's bytes; and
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
        self.write(b"x\t1\tviejo 1\nx\t1\tviejo 2\n")
        self.assertEqual(self.spoken_until_marker(), ["viejo 1", "viejo 2"])
        # A new session written in one go, already longer than what was read of the old
        # log, put in its place at once.
        new_lines = ["nueva %d" % i for i in range(40)]
        replacement = self.path("ta-speech.new")
        with open(replacement, "wb") as f:
            f.write("".join("x\t1\t%s\n" % line for line in new_lines).encode())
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


def log_of(lines):
    return "".join("x\t1\t%s\n" % line for line in lines).encode()


INTRO = ["Tarvik Vodura", "menu principal"]
PASOS = ["paso"] * 12


class AWriterChangingTheLogItsOwnWay(SpeakingBridgeTestCase):
    """Writers as games have them: a first session is spoken, then the writer puts a new
    session (or the old log with more) at the path its own way, at once. Every line of the
    new session is spoken once, no old line again, and nothing starts in the middle of a
    line. Where a row says so, the new session holds the same bytes as the old log just
    before where reading stopped."""

    def replace(self, data, name="ta-speech.new"):
        prepared = self.path(name)
        with open(prepared, "wb") as f:
            f.write(data)
        os.replace(prepared, self.log)

    def remake(self, data):
        before = os.stat(self.log).st_ino
        os.remove(self.log)
        with open(self.log, "wb") as f:
            f.write(data)
        return os.stat(self.log).st_ino == before

    def rewrite_in_place(self, data):
        with open(self.log, "r+b") as f:
            f.truncate(0)
            f.write(data)

    def rotate(self, data):
        os.replace(self.log, self.path("ta-speech.1"))
        with open(self.log, "wb") as f:
            f.write(data)

    def test_every_line_of_the_new_session_once_and_no_old_line_again(self):
        first = ["sesion 1"] + INTRO + PASOS
        # What the bridge has read by then: the first session and the marker after it.
        same_end = ["sesion 2"] + INTRO + PASOS + ["marca 1", "fin"]
        other_lines = ["otra %d" % i for i in range(20)]
        rows = [
            # The same inode number may come back: the birth time tells the file apart
            # on Linux. Wine shows the inode number as the file index and no birth time, so
            # there only other lines than the old log's tell it.
            ("deleted and made again", first, lambda: self.remake(log_of(other_lines)), other_lines),
            ("truncated in place and written longer", first, lambda: self.rewrite_in_place(log_of(other_lines)),
             other_lines),
            ("rotated, its lines repeating", ["sesion 1"] + ["repite"] * 10,
             lambda: self.rotate(log_of(["sesion 2"] + ["repite"] * 10 + ["marca 1"] + ["repite"] * 30)),
             ["sesion 2"] + ["repite"] * 10 + ["marca 1"] + ["repite"] * 30),
            ("a prepared file renamed over it, beginning with the old session's lines", first,
             lambda: self.replace(log_of(same_end)), same_end),
        ]
        if not WINDOWS:
            rows.append(("deleted and made again, the same last bytes", first, lambda: self.remake(log_of(same_end)),
                         same_end))
        for label, first_session, change, new_session in rows:
            with self.subTest(label):
                self.start_bridge()
                try:
                    self.write(log_of(first_session))
                    self.assertEqual(self.spoken_until_marker(), first_session)
                    heard = len(self.record.spoken)
                    change()
                    self.assertEqual(self.spoken_until_marker(), new_session)
                    self.assertEqual(self.record.spoken[heard:].count("sesion 1"), 0)
                finally:
                    # The next row starts with a bridge, a log and a record of its own.
                    self.bridge.stop()
                    os.remove(self.log)
                    os.remove(self.path("nvda.calls"))

    def test_the_replacing_writer_has_each_line_spoken_once(self):
        # A copy of the whole log with one more line, renamed over it, for every line.
        self.start_bridge()
        with open(self.log, "rb") as f:
            content = f.read()
        new_lines = ["linea %d" % i for i in range(30)]
        for line in new_lines:
            content += log_of([line])
            self.replace(content)
        self.write(b"x\t1\tmarca\n")
        self.assertTrue(wait_until(lambda: "marca" in self.record.refresh()[self.heard:], timeout=60))
        self.assertEqual(self.record.spoken[self.heard:], new_lines + ["marca"])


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
