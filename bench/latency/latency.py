#!/usr/bin/env python3
"""Latency from the writer appending a line to the log until the fake NVDA controller
client's nvdaController_speakText receives it, with the real bridge executable.

    python3 bench/latency/latency.py BUILD_DIR [--target native|windows] [--lines N] [--flag 0|1]

BUILD_DIR is a build tree holding the executable and the fake libraries beside it
(build/native-release for a native run without sanitizers, build/windows for Wine).
Lines are appended at random moments (uniform pauses of 0 to 40 ms), so that they
fall anywhere in the bridge's 15 ms pass. Both ends take monotonic timestamps: the
writer with time.clock_gettime_ns, the fake with the C++ steady clock, which is
CLOCK_MONOTONIC natively and, under Wine, QueryPerformanceCounter, which Wine takes
from CLOCK_MONOTONIC_RAW. TA_LATENCY_HISTOGRAM=1 adds a histogram by millisecond.
"""

import argparse
import os
import random
import statistics
import sys
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("build_dir")
parser.add_argument("--target", choices=["native", "windows"], default="native")
parser.add_argument("--lines", type=int, default=300)
parser.add_argument("--seed", type=int, default=1)
# Without the interrupt flag by default: a line with it drops a line that still waits
# before it (two lines can fall in one pass), and every line is to be timed.
parser.add_argument("--flag", choices=["0", "1"], default="0")
options = parser.parse_args()

os.environ["TA_TARGET"] = options.target
os.environ["TA_BUILD_DIR"] = os.path.abspath(options.build_dir)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from harness import Bridge, native_path, wait_until  # noqa: E402

CLOCK = time.CLOCK_MONOTONIC_RAW if options.target == "windows" else time.CLOCK_MONOTONIC
SPEAK = "nvdaController_speakText"


def received(calls_path):
    """{text: timestamp in ns} of every speakText call recorded so far."""
    try:
        with open(calls_path, "rb") as f:
            data = f.read().decode("utf-8")
    except FileNotFoundError:
        return {}
    times = {}
    for line in data.split("\n"):
        fields = line.split("\t")
        if len(fields) >= 3 and fields[1] == SPEAK:
            times.setdefault(fields[2], int(fields[0]))
    return times


def main():
    random.seed(options.seed)
    with tempfile.TemporaryDirectory(prefix="ta-latency-") as folder:
        log = os.path.join(folder, "ta-speech.log")
        calls = os.path.join(folder, "nvda.calls")
        control = os.path.join(folder, "nvda.control")
        open(log, "wb").close()
        with open(control, "w") as f:
            f.write("running\n")
        env = {"TA_FAKE_NVDA_LOG": native_path(calls), "TA_FAKE_NVDA_CONTROL": native_path(control)}
        with Bridge([native_path(log)], env=env, cwd=folder) as bridge:
            if not wait_until(lambda: "Puente de voz de Tarvik Vodura iniciado." in received(calls), timeout=30):
                sys.exit("the bridge did not choose the fake NVDA: %r" % bridge.raw)
            time.sleep(0.5)
            sent = {}
            fd = os.open(log, os.O_WRONLY | os.O_APPEND)
            try:
                for i in range(options.lines):
                    time.sleep(random.uniform(0.0, 0.040))
                    text = "l\u00ednea %d" % i
                    data = ("x\t%s\t%s\n" % (options.flag, text)).encode("utf-8")
                    sent[text] = time.clock_gettime_ns(CLOCK)
                    os.write(fd, data)
            finally:
                os.close(fd)
            if not wait_until(lambda: len(set(sent) & set(received(calls))) == len(sent), timeout=30):
                sys.exit("lines were lost")
        got = received(calls)
    latencies = sorted((got[text] - sent[text]) / 1e6 for text in sent)
    if os.environ.get("TA_LATENCY_HISTOGRAM"):
        for ms in range(0, int(latencies[-1]) + 1):
            print("%3d ms %s" % (ms, "#" * sum(1 for x in latencies if ms <= x < ms + 1)))
    p99 = latencies[min(len(latencies) - 1, int(round(0.99 * len(latencies))) - 1)]
    print("%s: %d lines, latency ms: min %.2f, median %.2f, p99 %.2f, max %.2f"
          % (options.target, len(latencies), latencies[0], statistics.median(latencies), p99, latencies[-1]))


main()
