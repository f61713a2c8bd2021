"""What a writer can make the bridge hold: the real bridge with the fake NVDA beside it,
fed a burst of tiny lines and a huge sparse log without a line feed. Each time the
bridge's peak resident memory must stay small, whatever the size of what was written,
and a marker line appended afterwards must be spoken.
"""

import os
import unittest

from test_bad_input import SpeakingBridgeTestCase

MIB = 1 << 20


def peak_resident_bytes(pid):
    """The process's peak resident memory (VmHWM), or None where /proc cannot tell."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        return None
    return None


class WhatAWriterCanMakeTheBridgeHold(SpeakingBridgeTestCase):
    # The bridge keeps a read piece (1 MiB), the longest line (1 MiB) and their UTF-16
    # copies; everything beyond that is the sanitizers' or Wine's own.
    ALLOWED_GROWTH = 48 * MIB

    def setUp(self):
        super().setUp()
        self.start_bridge()
        self.before = peak_resident_bytes(self.bridge.process.pid)

    def assert_memory_stayed_small(self, written):
        after = peak_resident_bytes(self.bridge.process.pid)
        if self.before is None or after is None:
            self.skipTest("no /proc to read the bridge's memory from")
        print("\npeak resident memory grew by %.1f MB for %.0f MB written" % ((after - self.before) / 1e6, written / 1e6))
        self.assertLess(after - self.before, self.ALLOWED_GROWTH)

    def test_a_64_mb_burst_of_tiny_lines(self):
        burst = b"a\n" * (32 * MIB) + b"x\t0\tdentro\n"
        self.write(burst)
        self.assertEqual(self.spoken_until_marker(timeout=120), ["dentro"])
        self.assert_memory_stayed_small(len(burst))
        self.assert_no_console_line()

    def test_a_sparse_log_of_3_gb_without_a_line_feed(self):
        # As a writer that re-creates the log as a sparse file: 3 GB of zero bytes, which
        # form one line far too long to speak.
        with open(self.log, "r+b") as f:
            f.truncate(3 << 30)
        self.write(b"\n")
        self.assertEqual(self.spoken_until_marker(timeout=240), [])
        self.assert_memory_stayed_small(3 << 30)
        self.assert_no_console_line()


if __name__ == "__main__":
    unittest.main()
