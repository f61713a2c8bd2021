"""Soak: the real bridge with the fake NVDA beside it, against a writer that appends
about 1,000 lines a second, 1 byte to 64 KB long, often in several pieces (cut inside
characters too), and now and then truncates the log or deletes and re-creates it.

Before a truncation or a deletion the writer waits until everything it wrote has been
spoken, and sometimes leaves the beginning of a line that the reset cuts away; afterwards it waits a few passes before it appends again, since a rewrite at
least as long as the offset within one pass is, by design, not noticed. Then every
speech line is spoken exactly once, in order, and nothing else is. The bridge's
resident memory must stay flat.

TA_SOAK_SECONDS sets the duration (120 by default); TA_SOAK_SEED the writer's seed.
A thirty-minute run, natively and under Wine (ctest would stop it at its time limit):
  cd tests/e2e && TA_SOAK_SECONDS=1800 TA_TARGET=native TA_BUILD_DIR=../../build/native \
      python3 -m unittest -v test_soak
  cd tests/e2e && TA_SOAK_SECONDS=1800 TA_TARGET=windows TA_BUILD_DIR=../../build/windows \
      WINEPREFIX=$PWD/../../build/windows/wineprefix python3 -m unittest -v test_soak
"""

import os
import random
import time
import unittest

from harness import WINDOWS
from test_bad_input import SpeakingBridgeTestCase, wait_until

SECONDS = float(os.environ.get("TA_SOAK_SECONDS", "120"))
SEED = int(os.environ.get("TA_SOAK_SEED", "20240601"))
LINES_PER_SECOND = 1000
# Well past the bridge's 15 ms pass, also under Wine on a loaded machine.
AFTER_RESET = 0.15

WORDS = ["la", "espada", "ñandú", "dragón", "Привет", "Δράκος", "ドラゴン", "攻撃", "🐉", "1", "norte", "€"]


def resident_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def bridge_pid(process, folder):
    """The process that runs the bridge. Under Wine the one started is a launcher, and
    the bridge is another process, found by its command line, which names the log."""
    if not WINDOWS:
        return process.pid
    tag = os.path.basename(folder).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command = f.read()
        except OSError:
            continue
        if tag in command and b"ta-bridge.exe" in command and b"start.exe" not in command:
            return int(entry)
    return None


class Soak(SpeakingBridgeTestCase):
    def setUp(self):
        super().setUp()
        self.random = random.Random(SEED)
        # AddressSanitizer holds freed memory back for a while; a small quarantine keeps
        # the resident size a measure of the bridge's own memory.
        self.start_bridge(extra_env={"ASAN_OPTIONS": "quarantine_size_mb=4:detect_leaks=0"})
        self.fd = os.open(self.log, os.O_WRONLY | os.O_APPEND)
        self.addCleanup(lambda: self.fd is not None and os.close(self.fd))
        self.expected = []
        self.resets = 0

    def text(self):
        # Lengths spread over 1 byte to 64 KB, most of them short.
        roll = self.random.random()
        if roll < 0.90:
            size = self.random.randint(1, 120)
        elif roll < 0.99:
            size = self.random.randint(120, 4096)
        else:
            size = self.random.randint(4096, 65536)
        words = []
        length = 0
        while length < size:
            word = self.random.choice(WORDS)
            words.append(word)
            length += len(word.encode()) + 1
        return "%d %s" % (len(self.expected), " ".join(words))

    def line(self):
        """One line's bytes, and the text it must be spoken as, if any."""
        roll = self.random.random()
        if roll < 0.02:
            return self.random.choice([b"@ping\n", b"\n", b"a\n", b"\r\n", b"1\tsolo un TAB\n"]), None
        text = self.text()
        # Without the interrupt flag: a line with it drops what still waits before it.
        flag = "0"
        return ("campo\t%s\t%s\r\n" % (flag, text) if roll < 0.1 else "campo\t%s\t%s\n" % (flag, text)).encode(), text

    def append(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.fd, view):]

    def wait_until_all_spoken(self):
        done = wait_until(lambda: len(self.record.refresh()) - self.heard >= len(self.expected), timeout=60)
        self.assertTrue(done, "%d of %d lines spoken" % (len(self.record.spoken) - self.heard, len(self.expected)))

    def reset_log(self):
        self.wait_until_all_spoken()
        self.resets += 1
        if self.random.random() < 0.5:
            # A line whose line feed never comes: cut away with the rest, never spoken.
            self.append("campo\t1\tcortada %d \u20ac".encode()[:-1] % self.resets)
            time.sleep(self.random.uniform(0, 0.05))
        if self.random.random() < 0.5:
            os.ftruncate(self.fd, 0)
        else:
            os.close(self.fd)
            self.fd = None
            os.remove(self.log)
            time.sleep(self.random.uniform(0, 0.05))
            self.fd = os.open(self.log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        time.sleep(AFTER_RESET)

    def test_every_line_is_spoken_once_in_order(self):
        start = time.monotonic()
        next_reset = start + self.random.uniform(2, 8)
        resident = []
        written = 0
        while time.monotonic() - start < SECONDS:
            # Lines as they fall due at the rate, some of them in pieces with a pause between.
            due = min(50, int((time.monotonic() - start) * LINES_PER_SECOND) - written)
            for _ in range(due):
                data, text = self.line()
                if text is not None:
                    self.expected.append(text)
                if self.random.random() < 0.1 and len(data) > 1:
                    cut = self.random.randint(1, len(data) - 1)
                    self.append(data[:cut])
                    time.sleep(self.random.uniform(0, 0.005))
                    data = data[cut:]
                self.append(data)
                written += 1
            now = time.monotonic()
            if now >= next_reset:
                self.reset_log()
                next_reset = time.monotonic() + self.random.uniform(2, 8)
            if len(resident) < int(now - start) // 10 + 1:
                pid = bridge_pid(self.bridge.process, self.dir)
                resident.append(resident_kib(pid) if pid else None)
            time.sleep(0.005)
        self.wait_until_all_spoken()
        spoken = self.record.refresh()[self.heard:]
        self.assertEqual(len(spoken), len(self.expected))
        for i, (got, want) in enumerate(zip(spoken, self.expected)):
            if got != want:
                self.fail("line %d spoken as %r, written as %r (seed %d)" % (i, got[:80], want[:80], SEED))
        self.assert_no_console_line()
        rate = written / SECONDS
        samples = [kib for kib in resident if kib is not None]
        print("\nsoak: %.0f s, %d lines (%.0f a second), %d spoken, %d resets, resident KiB every 10 s: %s"
              % (SECONDS, written, rate, len(spoken), self.resets, samples))
        self.assertGreater(rate, 0.8 * LINES_PER_SECOND, "the writer fell behind")
        # Resident memory: after a quarter of the run as warm-up, no growth beyond noise.
        if len(samples) < 4:
            return
        settled = samples[len(samples) // 4:]
        self.assertLess(max(settled) - settled[0], 16 * 1024,
                        "resident memory grew from %d KiB to %d KiB" % (settled[0], max(settled)))


if __name__ == "__main__":
    unittest.main()
