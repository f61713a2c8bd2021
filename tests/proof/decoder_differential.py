"""The bridge's UTF-8 decoder against Python's, an independent implementation of the
same practice: every maximal subpart of an ill-formed sequence becomes one U+FFFD.
decode_utf8_prefix must also hold back a cut-off sequence at the end that is valid so
far; which tail that is, is settled here with Python's strict decoder. (Python's own
incremental decoder is no judge of that: it also waits on ED A0..BF, a surrogate's
beginning, so that error handlers can see the whole sequence.)

Python is first checked on the Unicode Standard's own examples, so that it is a fair
judge; then both decoders meet on exhaustive short strings, strings built from the
bytes at every boundary of the well-formed ranges, and random bytes. The bridge's
decoder checks blocks of 16 bytes on a fast path and only what is left one character
at a time, so the boundary strings come again inside long ASCII runs, and long random
strings mix runs of 32 bytes and more with sequences at the edges of the grammar. The
length of the well-formed prefix, what the follower asks of every read, is compared
too.

Usage: decoder_differential.py TOOL [EMULATOR]
       (settings: TA_DIFF_SEED, TA_DIFF_RANDOM, TA_DIFF_LONG)
"""

import codecs
import itertools
import os
import random
import struct
import subprocess
import sys
import tempfile

FFFD = "\ufffd"

# The examples of U+FFFD substitution of maximal subparts in the Unicode Standard,
# chapter 3: a mixed example and the tables for non-shortest forms, surrogates, other
# ill-formed sequences and truncated sequences.
STANDARD_EXAMPLES = [
    ("61 F1 80 80 E1 80 C2 62 80 63 80 BF 64", "a" + FFFD * 3 + "b" + FFFD + "c" + FFFD * 2 + "d"),
    ("C0 AF E0 80 BF F0 81 82 41", FFFD * 8 + "A"),
    ("ED A0 80 ED BF BF ED AF 41", FFFD * 8 + "A"),
    ("F4 91 92 93 FF 41 80 BF 42", FFFD * 5 + "A" + FFFD * 2 + "B"),
    ("E1 80 E2 F0 91 92 F1 BF 41", FFFD * 4 + "A"),
]

# Bytes on either side of every boundary of the well-formed ranges.
BOUNDARY_BYTES = bytes(
    [0x00, 0x0A, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED,
     0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF]
)


# Sequences at the edges of the grammar: the first and last character of each range of
# leads, and the nearest ill-formed sequences on either side of it (overlong forms,
# surrogates, above U+10FFFF, bytes that never begin a character, cut-off sequences).
EDGE_SEQUENCES = [
    bytes.fromhex(spelled)
    for spelled in (
        "7F", "80", "BF", "C0 80", "C1 BF", "C2 80", "DF BF", "E0 9F BF", "E0 A0 80", "E1 80 80", "EC BF BF",
        "ED 80 80", "ED 9F BF", "ED A0 80", "ED AF BF", "ED B0 80", "ED BF BF", "EE 80 80", "EF BF BF",
        "F0 8F BF BF", "F0 90 80 80", "F1 80 80 80", "F3 BF BF BF", "F4 80 80 80", "F4 8F BF BF",
        "F4 90 80 80", "F4 BF BF BF", "F5 80 80 80", "F7 BF BF BF", "FE", "FF", "E2 82", "F0 9F 98", "C3", "F1 80",
    )
]

WELL_FORMED_PIECES = [b"a", b"\n", b"\r\n", "ñ".encode(), "€".encode(), "中".encode(), "😀".encode(), b"\xef\xbb\xbf"]


def can_become_a_character(tail):
    """Whether some well-formed character begins with these bytes and is longer."""
    lead = tail[0]
    length = 2 if 0xC2 <= lead <= 0xDF else 3 if 0xE0 <= lead <= 0xEF else 4 if 0xF0 <= lead <= 0xF4 else 0
    if len(tail) >= length:
        return False
    # Each missing byte is tried at the edges of the ranges a second byte may have.
    for rest in itertools.product(b"\x80\x90\xa0\xbf", repeat=length - len(tail)):
        try:
            (tail + bytes(rest)).decode("utf-8", "strict")
            return True
        except UnicodeDecodeError:
            pass
    return False


def python_well_formed(data):
    """What well_formed_prefix must give: where the first character that is not whole
    and well-formed begins."""
    try:
        data.decode("utf-8", "strict")
        return len(data)
    except UnicodeDecodeError as error:
        return error.start


def ascii_run(rng, length):
    return bytes(rng.randrange(0x20, 0x7F) for _ in range(length))


def long_cases(seed, long_count):
    """Strings long enough for the fast path: each three-byte boundary string inside
    ASCII runs, at every offset of a block, then random mixes of long ASCII runs,
    well-formed characters of every length and edge sequences."""
    rng = random.Random(seed + 1)
    for i, combo in enumerate(itertools.product(BOUNDARY_BYTES, repeat=3)):
        yield b"x" * (32 + i % 16) + bytes(combo) + b"y" * (32 + i % 7)
    for i, sequence in enumerate(EDGE_SEQUENCES * 16):
        before = b"x" * (32 + i % 16)
        yield before + sequence + b"y" * 32
        yield before + sequence
    for _ in range(long_count):
        parts = []
        for _ in range(rng.randrange(1, 8)):
            parts.append(ascii_run(rng, rng.randrange(32, 80)))
            kind = rng.randrange(4)
            if kind == 0:
                parts.append(rng.choice(EDGE_SEQUENCES))
            elif kind == 1:
                parts.append(bytes(rng.choice(BOUNDARY_BYTES) for _ in range(rng.randrange(1, 5))))
            else:
                # Characters of every length that carry the automaton across blocks,
                # sometimes broken by an edge sequence.
                parts.extend(rng.choice(WELL_FORMED_PIECES) for _ in range(rng.randrange(1, 40)))
                if kind == 3:
                    parts.insert(rng.randrange(len(parts) + 1), rng.choice(EDGE_SEQUENCES))
        if rng.randrange(4) == 0:
            parts.append(rng.choice(EDGE_SEQUENCES))
        yield b"".join(parts)


def python_prefix(data):
    """What decode_utf8_prefix must give: the text, and how many bytes it consumed."""
    held = 0
    for n in (1, 2, 3):
        if len(data) >= n and data[-n] >= 0xC0:
            if can_become_a_character(data[-n:]):
                held = n
            break
    kept = data[: len(data) - held]
    return kept.decode("utf-8", "replace"), len(kept)


def cases(seed, random_count):
    for n in (1, 2):
        for combo in itertools.product(range(256), repeat=n):
            yield bytes(combo)
    for n in (3, 4):
        for combo in itertools.product(BOUNDARY_BYTES, repeat=n):
            yield bytes(combo)
    rng = random.Random(seed)
    pieces = WELL_FORMED_PIECES
    for _ in range(random_count):
        kind = rng.randrange(3)
        length = rng.randrange(0, 64)
        if kind == 0:
            yield bytes(rng.randrange(256) for _ in range(length))
        elif kind == 1:
            yield bytes(rng.choice(BOUNDARY_BYTES) for _ in range(length))
        else:
            # Well-formed text with some of its bytes cut away, changed or doubled.
            data = bytearray(b"".join(rng.choice(pieces) for _ in range(length // 2)))
            for _ in range(rng.randrange(4)):
                if data:
                    i = rng.randrange(len(data))
                    action = rng.randrange(3)
                    if action == 0:
                        del data[i]
                    elif action == 1:
                        data[i] = rng.choice(BOUNDARY_BYTES)
                    else:
                        data.insert(i, data[i])
            yield bytes(data)


def run_tool(tool, emulator, inputs):
    with tempfile.TemporaryDirectory(prefix="ta-diff-") as folder:
        in_path = os.path.join(folder, "in.bin")
        out_path = os.path.join(folder, "out.bin")
        with open(in_path, "wb") as f:
            for data in inputs:
                f.write(struct.pack("<I", len(data)))
                f.write(data)
        command = [tool, in_path, out_path]
        env = dict(os.environ)
        if emulator:
            # Under Wine the Unix root is the Z: drive.
            command = [emulator, tool] + ["Z:" + p.replace("/", "\\") for p in (in_path, out_path)]
            env["WINEDEBUG"] = "-all"
        subprocess.run(command, check=True, env=env, timeout=600)
        with open(out_path, "rb") as f:
            out = f.read()
    results = []
    at = 0
    for _ in inputs:
        (n,) = struct.unpack_from("<I", out, at)
        lossy = out[at + 4 : at + 4 + n]
        at += 4 + n
        consumed, n = struct.unpack_from("<II", out, at)
        prefix = out[at + 8 : at + 8 + n]
        at += 8 + n
        (well_formed,) = struct.unpack_from("<I", out, at)
        at += 4
        results.append((lossy, consumed, prefix, well_formed))
    if at != len(out):
        raise SystemExit("the tool wrote %d bytes more than expected" % (len(out) - at))
    return results


def main():
    tool = os.path.abspath(sys.argv[1])
    emulator = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None
    seed = int(os.environ.get("TA_DIFF_SEED", "20240601"))
    random_count = int(os.environ.get("TA_DIFF_RANDOM", "200000"))
    long_count = int(os.environ.get("TA_DIFF_LONG", "50000"))

    failures = 0
    for spelled, expected in STANDARD_EXAMPLES:
        data = bytes.fromhex(spelled)
        if data.decode("utf-8", "replace") != expected:
            print("Python does not follow the standard on %s" % spelled)
            failures += 1
    if failures:
        return 1

    inputs = [bytes.fromhex(spelled) for spelled, _ in STANDARD_EXAMPLES] + list(cases(seed, random_count))
    inputs += list(long_cases(seed, long_count))
    results = run_tool(tool, emulator, inputs)
    for data, (lossy, consumed, prefix, well_formed) in zip(inputs, results):
        want_lossy = data.decode("utf-8", "replace").encode("utf-8")
        want_prefix, want_consumed = python_prefix(data)
        want_prefix = want_prefix.encode("utf-8")
        want_well_formed = python_well_formed(data)
        if (lossy, consumed, prefix, well_formed) != (want_lossy, want_consumed, want_prefix, want_well_formed):
            failures += 1
            if failures <= 10:
                print("differs on %s:" % data.hex(" "))
                print("  lossy  %s, Python %s" % (lossy.hex(" "), want_lossy.hex(" ")))
                print("  prefix %d bytes %s, Python %d bytes %s" % (consumed, prefix.hex(" "), want_consumed,
                                                                     want_prefix.hex(" ")))
                print("  well-formed prefix %d bytes, Python %d" % (well_formed, want_well_formed))
    print("%d strings compared (seed %d), %d differ" % (len(inputs), seed, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
