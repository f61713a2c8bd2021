#!/usr/bin/env python3
"""Burst: 1 million lines (about 70 MB) appended to the log in one write, timed from
the end of the write until the last line reaches the fake NVDA, against `iconv -f
UTF-8 -t UTF-16LE` over the same bytes, in the same run; ASCII text and mixed-script
text. The bridge is stopped (SIGSTOP) while the burst is written and continued at the
end of the write, so that it finds the whole burst in the log, as iconv finds its
file; the time includes what is left of the bridge's pause between passes (at most
15 ms).

    python3 bench/burst_vs_iconv.py BUILD_DIR [--lines 1000000] [--kind ascii|mixed|both]

BUILD_DIR is a native build tree (build/native-release for figures) holding ta-bridge
and the fake NVDA library. The lines are speech lines without the interrupt flag.

The fake NVDA can record every call to a file (--record), but it opens, writes and
closes that file at each call, which costs it far more than the bridge spends on a
line. By default it records nothing but one line that ends the burst, whose text it is
told (TA_FAKE_NVDA_MARK): speech keeps its order, so once that line has reached the
fake's nvdaController_speakText every line before it has.
"""

import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("build_dir")
parser.add_argument("--lines", type=int, default=1000000)
parser.add_argument("--kind", choices=["ascii", "mixed", "both"], default="both")
parser.add_argument("--record", action="store_true", help="wait for the last line in the fake's record")
options = parser.parse_args()
build = os.path.abspath(options.build_dir)

WORDS = {
    "ascii": "the goblin attacks you with a rusty sword for twelve damage north door open".split(),
    "mixed": "el pequeño dragón ataca Привет дракон Δράκος επίθεση ドラゴン 攻撃 龙 🐉 naïve".split(),
}


MARKER_TEXT = "fin-de-la-rafaga"
MARKER_LINE = ("combate\t0\t%s\n" % MARKER_TEXT).encode("ascii")


def burst_bytes(kind, count):
    rng = random.Random(7)
    words = WORDS[kind]
    lines = []
    for i in range(count):
        lines.append("combate\t0\t%s %d\n" % (" ".join(rng.choice(words) for _ in range(rng.randint(4, 10))), i))
    return "".join(lines).encode("utf-8"), lines[-1].split("\t")[2].rstrip("\n")


def last_recorded_is(record, text):
    try:
        with open(record, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - 4096))
            tail = f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return False
    return tail.endswith("\t" + text + "\n")


def run(kind):
    data, last = burst_bytes(kind, options.lines)
    with tempfile.TemporaryDirectory(prefix="ta-burst-") as folder:
        log = os.path.join(folder, "ta-speech.log")
        record = os.path.join(folder, "nvda.calls")
        control = os.path.join(folder, "nvda.control")
        copy = os.path.join(folder, "burst.txt")
        open(log, "wb").close()
        with open(control, "w") as f:
            f.write("running\n")
        with open(copy, "wb") as f:
            f.write(data)
        env = dict(os.environ, TA_FAKE_NVDA_CONTROL=control)
        marker_record = os.path.join(folder, "nvda.mark")
        if options.record:
            env["TA_FAKE_NVDA_LOG"] = record
        else:
            env["TA_FAKE_NVDA_MARK"] = MARKER_TEXT
            env["TA_FAKE_NVDA_MARK_LOG"] = marker_record
            data += MARKER_LINE
        bridge = subprocess.Popen([os.path.join(build, "ta-bridge"), log], env=env, stdout=subprocess.PIPE)
        try:
            for _ in range(3):
                line = bridge.stdout.readline().decode("utf-8", "replace")
            if "Lector activo: NVDA" not in line:
                sys.exit("the bridge did not choose the fake NVDA: " + line)
            time.sleep(0.2)
            fd = os.open(log, os.O_WRONLY | os.O_APPEND)
            bridge.send_signal(signal.SIGSTOP)
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
            os.close(fd)
            start = time.monotonic()
            bridge.send_signal(signal.SIGCONT)
            if not options.record:
                record, last = marker_record, MARKER_TEXT
            while not last_recorded_is(record, last):
                if time.monotonic() - start > 600:
                    sys.exit("the last line did not arrive")
                time.sleep(0.0005)
            bridge_seconds = time.monotonic() - start
        finally:
            bridge.kill()
            bridge.wait()
        start = time.monotonic()
        subprocess.run(["iconv", "-f", "UTF-8", "-t", "UTF-16LE", copy], stdout=subprocess.DEVNULL, check=True)
        iconv_seconds = time.monotonic() - start
    ratio = iconv_seconds / bridge_seconds
    print("%s: %d lines, %.1f MB: bridge %.3f s from the end of the write to the last line at the fake NVDA%s, iconv %.3f s, "
          "the bridge %.2f times as fast (target at least 2)"
          % (kind, options.lines, len(data) / 1e6, bridge_seconds, " (recorded)" if options.record else "",
             iconv_seconds, ratio))
    return ratio >= 2


kinds = ["ascii", "mixed"] if options.kind == "both" else [options.kind]
results = [run(kind) for kind in kinds]
sys.exit(0 if all(results) else 1)
