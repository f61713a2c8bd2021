"""Bad input, end to end: the real bridge with the fake NVDA beside it, fed NUL bytes,
ill-formed UTF-8, a line of 1 MiB and one of 64 MB, a million tiny lines in one write, floods of CRs,
byte-order marks, a log that is a folder and a log it may not read. Each time: no
crash, no console line beyond the start-up lines, exactly the specified texts spoken,
and the bridge still following afterwards (a marker line appended after the bad input
must be spoken next).
"""

import os
import shutil
import stat
import tempfile
import unittest

from harness import WINDOWS, Bridge, BridgeTestCase, bridge_executable, native_path, startup_lines, wait_until

SPEAK = "nvdaController_speakText"
STARTED = "Puente de voz de Tarvik Vodura iniciado."


class FakeNvdaRecord:
    """The calls that the fake NVDA recorded, read incrementally."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.buffer = b""
        self.spoken = []

    def refresh(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return self.spoken
        self.offset += len(data)
        self.buffer += data
        *complete, self.buffer = self.buffer.split(b"\n")
        for entry in complete:
            fields = entry.split(b"\t", 2)
            if len(fields) == 3 and fields[1] == SPEAK.encode():
                self.spoken.append(fields[2].decode("utf-8"))
        return self.spoken


class SpeakingBridgeTestCase(BridgeTestCase):
    """A bridge on a log in the test's folder, speaking through the fake NVDA."""

    LOG_EXISTS = True

    def start_bridge(self, log=None, executable=None, extra_env=None):
        self.log = log or self.path("ta-speech.log")
        if self.LOG_EXISTS and log is None:
            open(self.log, "wb").close()
        control = self.path("nvda.control")
        with open(control, "w") as f:
            f.write("running\n")
        self.record = FakeNvdaRecord(self.path("nvda.calls"))
        # A bridge started before on the same record said the sentence too: this one's is
        # the next, which its reader's thread says once the start-up lines are out.
        greetings = self.record.refresh().count(STARTED)
        env = {"TA_FAKE_NVDA_LOG": native_path(self.record.path), "TA_FAKE_NVDA_CONTROL": native_path(control)}
        env.update(extra_env or {})
        self.bridge = Bridge([native_path(self.log)], env=env, cwd=self.dir, executable=executable)
        self.addCleanup(self.bridge.stop)
        expected = startup_lines(native_path(self.log), reader="NVDA")
        self.assertEqual(self.bridge.read_lines(len(expected), timeout=30), expected)
        self.assertTrue(wait_until(lambda: self.record.refresh().count(STARTED) > greetings, timeout=30))
        self.heard = len(self.record.refresh())
        self.markers = 0

    def write(self, data):
        with open(self.log, "ab") as f:
            f.write(data)

    def spoken_until_marker(self, timeout=60):
        """What was spoken since the last call, up to a marker line appended now (without
        the interrupt flag, which would cut what still waits before it)."""
        self.markers += 1
        marker = "marca %d" % self.markers
        self.write(("x\t0\t%s\n" % marker).encode())
        self.assertTrue(wait_until(lambda: marker in self.record.refresh()[self.heard:], timeout=timeout),
                        "the bridge stopped following")
        spoken = self.record.spoken[self.heard:]
        self.heard = len(self.record.spoken)
        self.assertEqual(spoken[-1], marker)
        return spoken[:-1]

    def assert_no_console_line(self):
        self.assertTrue(self.bridge.no_line_for(0.2), "unexpected console line")
        self.assertIsNone(self.bridge.process.poll(), "the bridge ended")


class BadBytes(SpeakingBridgeTestCase):
    def setUp(self):
        super().setUp()
        self.start_bridge()

    def test_nul_bytes_and_ill_formed_utf8(self):
        cases = [
            # A receiver of NUL-terminated text hears what comes before the NUL.
            (b"x\t1\tantes\x00despues\n", ["antes"]),
            (b"\x00\t1\tcampo inicial con NUL\n", ["campo inicial con NUL"]),
            (b"\x00\x00\x00\n", []),
            (b"x\t1\tca\xffda\xc3\n", ["ca\ufffdda\ufffd"]),
            (b"x\t1\t\xed\xa0\x80\xc0\xaf\xf4\x90\x80\x80!\n", ["\ufffd" * 9 + "!"]),
            (b"x\t1\t\xe2\x82\xac\xf0\x9f\x90\x89\n", ["\u20ac\U0001F409"]),
            (b"x\t\xff\tflag ill-formed\n", ["flag ill-formed"]),
        ]
        for data, expected in cases:
            with self.subTest(data=data):
                self.write(data)
                self.assertEqual(self.spoken_until_marker(), expected)
        self.assert_no_console_line()

    def test_a_character_written_in_two_pieces_comes_out_whole(self):
        euro = "\u20ac".encode()
        self.write(b"x\t1\tpre" + euro[:1])
        # Several passes go by between the two writes.
        self.assertTrue(self.bridge.no_line_for(0.2))
        self.write(euro[1:] + b"cio\n")
        self.assertEqual(self.spoken_until_marker(), ["pre\u20accio"])

    def test_floods_of_carriage_returns(self):
        self.write(b"\r" * 1000000 + b"\n")
        self.write(b"x\t0\t" + b"\r" * 1000 + b"texto" + b"\r" * 1000 + b"\n")
        self.write(b"x\t0\tsin fin de linea" + b"\r" * 5000)
        self.write(b"\r\n")
        self.assertEqual(self.spoken_until_marker(), ["\r" * 1000 + "texto", "sin fin de linea"])
        self.assert_no_console_line()

    def test_byte_order_marks_stay_where_they_are(self):
        self.write("\ufeffx\t0\tcampo inicial\n".encode())
        self.write("x\t0\t\ufeffen el texto\n".encode())
        self.assertEqual(self.spoken_until_marker(), ["campo inicial", "\ufeffen el texto"])

    def test_a_line_longer_than_1_mib_is_dropped_and_the_next_one_spoken(self):
        piece = "\u00f1and\u00fa ".encode()
        longest = (piece * ((1 << 20) // len(piece) + 1))[: (1 << 20) - 4]  # 1 MiB with "x\t0\t"
        if longest[-1] & 0xC0 == 0x80 or longest[-1] >= 0xC0:
            longest = longest.rstrip(bytes(range(0x80, 0x100)))
            longest += b"." * ((1 << 20) - 4 - len(longest))
        self.write(b"x\t0\t" + longest + b"\n")
        # 64 MB without a line feed, in pieces, then its end and a short line.
        huge = piece * ((64 << 20) // len(piece))
        for start in range(0, len(huge), 8 << 20):
            self.write(huge[start:start + (8 << 20)])
        self.write(b"\nx\t1\tdespues\n")
        spoken = self.spoken_until_marker(timeout=180)
        self.assertEqual(len(spoken), 2)
        self.assertTrue(spoken[0] == longest.decode(), "the 1 MiB line came out changed")
        self.assertEqual(spoken[1], "despues")
        self.assert_no_console_line()

    def test_a_million_tiny_lines_in_one_write(self):
        # Tiny lines that speak nothing, with a speech line every 100,000 lines.
        tiny = [b"\n", b"\r\n", b"@ping\n", b"a\n", b"\t\n", b"1\tx\n", b"@cancel \n", b"\t\t\n"]
        lines = []
        expected = []
        for i in range(1000000):
            if i % 100000 == 99999:
                lines.append(b"x\t0\t%d\n" % i)
                expected.append(str(i))
            else:
                lines.append(tiny[i % len(tiny)])
        self.write(b"".join(lines))
        self.assertEqual(self.spoken_until_marker(timeout=120), expected)
        self.assert_no_console_line()


class AFileThatDoesNotExistYet(SpeakingBridgeTestCase):
    LOG_EXISTS = False

    def test_a_byte_order_mark_at_the_first_byte_is_kept(self):
        self.start_bridge()
        self.write("\ufeff\t1\tprimera\n".encode())
        # The leading field holds the mark; the text is spoken as written.
        self.assertEqual(self.spoken_until_marker(), ["primera"])
        os.remove(self.log)
        self.write("\ufeffx\t1\t\ufeffsegunda\n".encode())
        # Shorter than what was read: noticed at the next pass, before the marker lands.
        self.assertTrue(self.bridge.no_line_for(0.2))
        self.assertEqual(self.spoken_until_marker(), ["\ufeffsegunda"])

    def test_a_log_that_is_a_folder(self):
        folder = self.path("carpeta.log")
        os.mkdir(folder)
        self.start_bridge(log=folder)
        self.assert_no_console_line()
        self.assertTrue(self.bridge.no_line_for(0.5))
        os.rmdir(folder)
        self.write(b"x\t1\tya es un archivo\n")
        self.assertEqual(self.spoken_until_marker(), ["ya es un archivo"])
        self.assert_no_console_line()


@unittest.skipIf(WINDOWS and os.geteuid() == 0, "Wine runs only as the owner of its prefix, and root reads anything")
class ALogWithoutReadPermission(SpeakingBridgeTestCase):
    def test_nothing_is_read_until_it_may_be(self):
        self.write_protected()
        self.start_bridge(log=self.log, executable=self.as_other_user())
        self.write(b"x\t1\tno se puede leer\n")
        self.assertTrue(self.bridge.no_line_for(0.5))
        self.assertNotIn("no se puede leer", self.record.refresh())
        os.chmod(self.log, 0o644)
        self.assertEqual(self.spoken_until_marker(), ["no se puede leer"])
        self.assert_no_console_line()

    def write_protected(self):
        self.log = self.path("ta-speech.log")
        open(self.log, "wb").close()
        os.chmod(self.log, 0)
        # The bridge, as another user, must still reach the folder and write the record.
        os.chmod(self.dir, 0o777)

    def as_other_user(self):
        """The bridge itself, or as root a script that runs a copy of it as nobody.

        The build tree may sit under a folder that nobody cannot enter (a checkout in a
        private folder), so the executable and the fake NVDA it loads from beside itself
        are copied to a folder of their own that nobody can reach.
        """
        if os.geteuid() != 0:
            return None
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            self.skipTest("root reads anything, and setpriv is missing")
        copy = tempfile.mkdtemp(prefix="ta-e2e-bin-")
        self.addCleanup(shutil.rmtree, copy, True)
        os.chmod(copy, 0o755)
        for folder in (copy, self.dir):
            hidden = closed_to_others(folder)
            if hidden is not None:
                self.skipTest("nobody cannot enter %s, above the test's folders" % hidden)
        for name in (os.path.basename(bridge_executable()), "nvdaControllerClient.dll"):
            shutil.copy(os.path.join(os.path.dirname(bridge_executable()), name), copy)
        script = os.path.join(copy, "as-nobody.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nexec %s --reuid=65534 --regid=65534 --clear-groups -- %s "$@"\n'
                    % (setpriv, os.path.join(copy, os.path.basename(bridge_executable()))))
        os.chmod(script, 0o755)
        return script


def closed_to_others(path):
    """The first folder above `path` that a user outside its owner and group cannot enter, or None."""
    parent = os.path.dirname(os.path.abspath(path))
    while True:
        if not os.stat(parent).st_mode & stat.S_IXOTH:
            return parent
        if parent == os.path.dirname(parent):
            return None
        parent = os.path.dirname(parent)


if __name__ == "__main__":
    unittest.main()
