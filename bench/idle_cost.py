#!/usr/bin/env python3
"""Idle cost: the real bridge following a log that does not change, beside a bare loop
that makes the same open, size query and close every 15 ms (bare_poll_loop), both for
the same time, side by side. Compares the CPU time (user + system, from the OS's
accounting of each process) that each used.

    python3 bench/idle_cost.py BUILD_DIR [--seconds 30]

BUILD_DIR is a native build tree (build/native-release for figures) holding ta-bridge,
bare_poll_loop and the fake NVDA library, which the bridge uses, so that its checks
every 3 s find a running screen reader as on a player's machine.
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("build_dir")
parser.add_argument("--seconds", type=float, default=30.0)
options = parser.parse_args()
build = os.path.abspath(options.build_dir)


def cpu_seconds(process):
    process.send_signal(signal.SIGKILL)
    _, _, usage = os.wait4(process.pid, 0)
    return usage.ru_utime + usage.ru_stime


with tempfile.TemporaryDirectory(prefix="ta-idle-") as folder:
    log = os.path.join(folder, "ta-speech.log")
    control = os.path.join(folder, "nvda.control")
    with open(log, "wb") as f:
        f.write(b"x\t1\ttext already there\n" * 1000)
    with open(control, "w") as f:
        f.write("running\n")
    env = dict(os.environ, TA_FAKE_NVDA_CONTROL=control)
    bridge = subprocess.Popen([os.path.join(build, "ta-bridge"), log], env=env, stdout=subprocess.DEVNULL)
    bare = subprocess.Popen([os.path.join(build, "bare_poll_loop"), log], stdout=subprocess.DEVNULL)
    time.sleep(options.seconds)
    bridge_cpu = cpu_seconds(bridge)
    bare_cpu = cpu_seconds(bare)

ratio = bridge_cpu / bare_cpu if bare_cpu > 0 else float("inf")
print("idle for %.0f s: bridge %.3f s CPU, bare loop %.3f s CPU, ratio %.2f (target at most 1.10)"
      % (options.seconds, bridge_cpu, bare_cpu, ratio))
sys.exit(0 if ratio <= 1.10 else 1)
