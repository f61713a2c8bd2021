"""What the bridge hands on, end to end: its console, the handlers it starts and the
descriptors they get. The real bridge runs from a folder of the test's own, with the
fake NVDA (so that every speech line can be timed) and a fake handler beside it
(cmd.exe under Wine, xdg-open on Linux) that records what it was given and, on Linux,
the descriptors it inherited.

- A standard output that nobody reads never holds up speech.
- A flood of "@open" lines starts a bounded number of handlers and holds up speech
  for no more than about a second; none is left a zombie.
- Started with its standard descriptors closed, the bridge writes its console lines
  to /dev/null, never into a file or socket it opened.
- The handler gets only standard input, output and error.
- Console lines never carry control characters of the log; a target with a NUL
  starts nothing.
"""

import os
import shutil
import subprocess
import threading
import time
import unittest

from harness import (
    BUILD_DIR,
    EXE_NAME,
    PREFIX,
    WINDOWS,
    Bridge,
    BridgeTestCase,
    bridge_children,
    bridge_command,
    native_path,
    startup_lines,
    wait_until,
)
from test_bad_input import STARTED, FakeNvdaRecord

URL = "https://example.org/"
REPLACEMENT = "\ufffd"


class HandedOn(BridgeTestCase):
    def setUp(self):
        super().setUp()
        self.bridge_dir = self.path("bridge")
        self.records = self.path("records")
        for folder in (self.bridge_dir, self.records):
            os.makedirs(folder)
        self.exe = os.path.join(self.bridge_dir, EXE_NAME)
        shutil.copy2(os.path.join(BUILD_DIR, EXE_NAME), self.exe)
        shutil.copy2(os.path.join(BUILD_DIR, "nvdaControllerClient.dll"), self.bridge_dir)
        control = self.path("nvda.control")
        with open(control, "w") as f:
            f.write("running\n")
        self.record = FakeNvdaRecord(self.path("nvda.calls"))
        self.env = {"TA_FAKE_NVDA_LOG": native_path(self.record.path), "TA_FAKE_NVDA_CONTROL": native_path(control)}
        if WINDOWS:
            self.handler = os.path.join(self.bridge_dir, "cmd.exe")
            shutil.copy2(os.path.join(BUILD_DIR, "fakes", "cmd", "cmd.exe"), self.handler)
            self.env["TA_FAKE_CMD_RECORD"] = native_path(self.records)
        else:
            self.handler = os.path.join(self.bridge_dir, "xdg-open")
            shutil.copy2(os.path.join(BUILD_DIR, "fakes", "xdg-open", "xdg-open"), self.handler)
            self.env["TA_FAKE_XDG_OPEN_RECORD"] = self.records
        self.log = self.path("ta-speech.log")
        open(self.log, "wb").close()
        self.heard = 0
        self.markers = 0

    # Starting the bridge.

    def start(self):
        """The bridge with its console read by the harness, started and speaking."""
        bridge = Bridge([native_path(self.log)], env=self.env, cwd=self.dir, executable=self.exe)
        self.addCleanup(bridge.stop)
        expected = startup_lines(native_path(self.log), reader="NVDA")
        self.assertEqual(bridge.read_lines(len(expected), timeout=30), expected)
        self.wait_for_start()
        return bridge

    def start_process(self, wrap=None, **popen):
        """The bridge as a bare process, its standard streams as `popen` says."""
        command, env = bridge_command([native_path(self.log)], self.env, self.exe)
        if wrap:
            command = wrap + command
        process = subprocess.Popen(command, env=env, cwd=self.dir, **popen)

        def stop():
            if process.poll() is None:
                process.kill()
            process.wait(timeout=10)

        self.addCleanup(stop)
        self.wait_for_start()
        return process

    def wait_for_start(self):
        self.assertTrue(wait_until(lambda: STARTED in self.record.refresh(), timeout=30), "the bridge never spoke")
        self.heard = len(self.record.refresh())
        # The bridge takes the log's size just after it has spoken: what is appended
        # before that is never read. A marker that is spoken shows that it now follows
        # the log; one that fell before is simply never heard.
        for attempt in range(30):
            marker = "listo %d" % attempt
            self.write(("x\t0\t%s\n" % marker).encode())
            if wait_until(lambda: marker in self.record.refresh()[self.heard :], timeout=1.0, step=0.005):
                self.heard = len(self.record.spoken)
                return
        self.fail("the bridge never followed the log")

    # The log and what was heard.

    def write(self, data):
        with open(self.log, "ab") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))

    def seconds_until_spoken(self, before=b"", timeout=30):
        """Appends `before` and a marker line in one write: the seconds until the marker is spoken."""
        self.markers += 1
        marker = "marca %d" % self.markers
        start = time.monotonic()
        self.write(before + ("x\t0\t%s\n" % marker).encode())
        heard = wait_until(lambda: marker in self.record.refresh()[self.heard :], timeout=timeout, step=0.005)
        elapsed = time.monotonic() - start
        self.assertTrue(heard, "the bridge stopped following")
        self.heard = len(self.record.spoken)
        return elapsed

    # What the fake handler recorded.

    def started_handlers(self):
        return [n for n in os.listdir(self.records) if n.startswith("call-") and not n.endswith(".tmp")]

    def recorded_calls(self, count, timeout=30):
        names = wait_until(lambda: (lambda n: n if len(n) >= count else None)(self.started_handlers()), timeout) or []
        calls = []
        for name in names:
            with open(os.path.join(self.records, name), "rb") as f:
                data = f.read()
            calls.append(data.decode("utf-8") if WINDOWS else [a.decode("utf-8") for a in data.split(b"\0")[:-1]])
        return calls

    def handed_on(self, target):
        if WINDOWS:
            return '"%s" /C start "" "%s"' % (native_path(self.handler), target)
        return [self.handler, target]

    def recorded_files(self, prefix):
        """The contents of the fake's other records (fds-*, std-*)."""
        contents = []
        for name in os.listdir(self.records):
            if name.startswith(prefix) and not name.endswith(".tmp"):
                with open(os.path.join(self.records, name)) as f:
                    contents.append(f.read())
        return contents


class Console(HandedOn):
    def test_a_standard_output_that_nobody_reads_never_holds_up_speech(self):
        # A pipe that is never drained fills after some 64 KB of console lines.
        process = self.start_process(stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(process.stdout.close)
        lines = [b"@open\tclave desconocida numero %d con algo de texto\n" % i for i in range(3500)]
        elapsed = self.seconds_until_spoken(b"".join(lines[:2000]))
        self.assertLess(elapsed, 1.0)
        # Long after the pipe is full, the bridge still follows at its usual pace.
        for batch in range(3):
            self.write(b"".join(lines[2000 + 500 * batch : 2500 + 500 * batch]))
            self.assertLess(self.seconds_until_spoken(), 1.0)
        self.assertIsNone(process.poll())
        # What reached the pipe is whole lines in their order; those dropped while the
        # queue was full are simply missing.
        process.kill()
        process.wait(timeout=10)
        data = process.stdout.read()
        self.assertTrue(data.endswith(b"\n"))
        lines = data.decode("utf-8").split("\n")[:-1]
        startup = startup_lines(native_path(self.log), reader="NVDA")
        self.assertEqual(lines[: len(startup)], startup)
        self.assertGreater(len(lines), len(startup) + 100)
        numbers = []
        for line in lines[len(startup) :]:
            start = PREFIX + "@open: documento desconocido 'clave desconocida numero "
            self.assertTrue(line.startswith(start) and line.endswith(" con algo de texto'"), line)
            numbers.append(int(line[len(start) :].split(" ")[0]))
        self.assertEqual(numbers, sorted(numbers))

    def test_control_characters_of_the_log_never_reach_the_console(self):
        bridge = self.start()
        target = URL + "\x1b[2J\x1b]0;titulo\x07\x1b[31mrojo\x7f\u009b6n\tfin"
        self.write("@open\t%s\n@open\t\x1b[5m\x07clave\r\n@open\t\x1b[0m manual_es\n" % target)
        shown = URL + REPLACEMENT + "[2J" + REPLACEMENT + "]0;titulo" + REPLACEMENT + REPLACEMENT + "[31mrojo"
        shown += REPLACEMENT + REPLACEMENT + "6n\tfin"
        expected = [
            PREFIX + "Abriendo URL en el navegador: " + shown,
            PREFIX + "@open: documento desconocido '" + REPLACEMENT + "[5m" + REPLACEMENT + "clave'",
            PREFIX + "@open: documento desconocido '" + REPLACEMENT + "[0m manual_es'",
        ]
        self.assertEqual(bridge.read_lines(len(expected)), expected)
        for raw in bridge.raw:
            self.assertFalse(any(b < 0x20 and b not in b"\t\n" for b in raw), raw)
            self.assertNotIn(b"\x7f", raw)
        # The handler is given the target exactly as the log has it.
        self.assertEqual(self.recorded_calls(1), [self.handed_on(target)])

    def test_a_target_with_a_nul_starts_nothing(self):
        bridge = self.start()
        self.write(b"@open\thttps://example.org/a\x00b\n")
        self.assertEqual(bridge.read_line(), PREFIX + "Abriendo URL en el navegador: https://example.org/a" + REPLACEMENT + "b")
        self.assertLess(self.seconds_until_spoken(), 1.0)
        # A good request after it is started, and it alone.
        self.write("@open\t%s\n" % URL)
        self.assertEqual(bridge.read_line(), PREFIX + "Abriendo URL en el navegador: " + URL)
        self.assertEqual(self.recorded_calls(1), [self.handed_on(URL)])
        time.sleep(0.5)
        self.assertEqual(len(self.started_handlers()), 1)


class Handlers(HandedOn):
    def test_a_flood_of_open_lines_starts_few_handlers_and_speech_goes_on(self):
        bridge = self.start()
        flood = ("@open\t%s\n" % URL).encode() * 1000
        elapsed = self.seconds_until_spoken(flood)
        self.assertLess(elapsed, 1.5)
        # Every request says what it opens; those beyond what the console queue holds
        # while the console catches up are dropped.
        lines = []
        while not bridge.no_line_for(1.0):
            lines.append(bridge.read_line())
        self.assertEqual(set(lines), {PREFIX + "Abriendo URL en el navegador: " + URL})
        self.assertGreaterEqual(len(lines), 256)
        self.assertLessEqual(len(lines), 1000)
        # At most four a second: the flood is read within a pass or two.
        time.sleep(2)
        started = len(self.started_handlers())
        self.assertGreaterEqual(started, 1)
        self.assertLessEqual(started, 8)
        self.assertEqual(self.recorded_calls(started)[0], self.handed_on(URL))
        if not WINDOWS:
            # Every handler that ended has been reaped at a later pass.
            self.assertTrue(wait_until(lambda: bridge_children(bridge.process.pid) == [], timeout=10),
                            bridge_children(bridge.process.pid))
        # After the flood a request is started again.
        time.sleep(1.1)
        before = len(self.started_handlers())
        self.write("@open\t%s\n" % URL)
        self.assertEqual(bridge.read_line(), PREFIX + "Abriendo URL en el navegador: " + URL)
        self.assertEqual(len(self.recorded_calls(before + 1)), before + 1)

    def test_no_more_than_eight_handlers_run_at_once(self):
        # Handlers that stay, as one that becomes the browser does.
        self.env["TA_FAKE_XDG_OPEN_SLEEP" if not WINDOWS else "TA_FAKE_CMD_SLEEP_MS"] = "8" if not WINDOWS else "8000"
        bridge = self.start()
        for second in range(4):
            self.write(("@open\t%s\n" % URL) * 10)
            bridge.read_lines(10)
            time.sleep(1.05)
        self.assertEqual(len(self.recorded_calls(8)), 8)
        time.sleep(0.5)
        self.assertEqual(len(self.started_handlers()), 8)
        self.assertLess(self.seconds_until_spoken(), 1.0)
        if not WINDOWS:
            self.assertLessEqual(len(bridge_children(bridge.process.pid)), 8)

    def test_the_handler_gets_only_the_standard_descriptors(self):
        if WINDOWS:
            bridge = self.start()
            self.write("@open\t%s\n" % URL)
            self.assertEqual(bridge.read_line(), PREFIX + "Abriendo URL en el navegador: " + URL)
            self.assertEqual(self.recorded_calls(1), [self.handed_on(URL)])
            # Under Wine a handle of the bridge's own cannot be planted from outside; the
            # opener's tests plant one. Here: the standard handles do arrive.
            self.assertEqual(wait_until(lambda: self.recorded_files("std-"), timeout=10), ["111"])
            return
        # A writer that leaks descriptors into the bridge: the bridge must not pass them on.
        leaked_read, leaked_write = os.pipe()
        self.addCleanup(os.close, leaked_read)
        self.addCleanup(os.close, leaked_write)
        process = self.start_process(
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(leaked_read, leaked_write)
        )
        own = sorted(int(fd) for fd in os.listdir("/proc/%d/fd" % process.pid))
        self.assertIn(leaked_write, own)
        self.write("@open\t%s\n" % URL)
        self.assertEqual(self.recorded_calls(1), [self.handed_on(URL)])
        descriptors = wait_until(lambda: self.recorded_files("fds-"), timeout=10)
        self.assertEqual(descriptors, ["0\n1\n2\n"])


@unittest.skipIf(WINDOWS, "Windows has no descriptors 0 to 2 to fill; a process without standard handles drops its lines")
class ClosedStandardDescriptors(HandedOn):
    def test_closed_descriptors_are_held_by_dev_null(self):
        # Started with descriptors 0, 1 and 2 closed, as `ta-bridge <&- >&- 2>&-` would be.
        process = self.start_process(wrap=["sh", "-c", 'exec "$@" <&- >&- 2>&-', "sh"])
        for fd in (0, 1, 2):
            self.assertEqual(os.readlink("/proc/%d/fd/%d" % (process.pid, fd)), "/dev/null")
        # Console lines go nowhere, and the bridge goes on speaking.
        self.write("@open\tdesconocido\n" * 100)
        self.assertLess(self.seconds_until_spoken(), 1.0)
        self.assertIsNone(process.poll())
        # No file of the bridge's got them (the fake NVDA's record is its first file).
        with open(self.record.path, "rb") as f:
            self.assertNotIn(b"[ta-bridge]", f.read())


if __name__ == "__main__":
    unittest.main()
