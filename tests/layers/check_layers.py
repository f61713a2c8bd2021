#!/usr/bin/env python3
"""Checks that the bridge's sources keep to their layers.

Every folder of src/ is a layer, ranked from the bottom up:

    text (0) <- platform (1) <- speech (2) <- bridge (3) <- main (4)

A file may include the headers of its own layer and of the layers below it, never of
one above. Besides:
  - bridge may take from speech its interface alone, speech/speech_output.h;
  - a layer's private headers (PRIVATE below: what only its own units use) are included
    from that layer alone;
  - a quoted include names a header of one of these layers (a bare name is one of the
    including file's own folder).

Usage: check_layers.py [SOURCE_FOLDER]   (default: the src/ of this repository)
Prints one line per fault and exits with 1 when there is any.
"""

import os
import re
import sys

RANKS = {"text": 0, "platform": 1, "speech": 2, "bridge": 3, "main": 4}

# What one layer may take from a lower one, when not every public header: the lower
# layer, and the headers allowed.
ONLY_FROM = {
    "bridge": {"speech": {"speech/speech_output.h"}},
}

# Headers for the units of their own layer only.
PRIVATE = {
    "text/fast_paths.h",              # the processor's own forms behind text's functions
    "text/utf8_grammar.h",            # the decoding automaton behind text's functions
    "platform/console_writer.h",      # the console's writer thread, behind write_console_line
    "platform/eintr_posix.h",         # the retry of interrupted calls, for the POSIX units
    "platform/environment_windows.h", # the Windows environment, for the platform's units
    "platform/launch.h",              # the handler launcher, behind launch_in_browser
    "platform/path_hash.h",           # the name of a log's lock
    "platform/support_posix.h",       # PATH, executables and spawn settings, for the POSIX units
    "platform/support_windows.h",     # the handle owner and the executable's path, for the Windows units
    "platform/xdg_user_dirs.h",       # the user-dirs parser, behind documents_folder
}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def faults_in(root):
    """The layer faults of the tree at `root`, as text lines, in file order."""
    faults = []
    for folder, subfolders, files in os.walk(root):
        subfolders.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root).replace(os.sep, "/")
            layer = relative.split("/")[0] if "/" in relative else None
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if match:
                        fault = include_fault(layer, match.group(1))
                        if fault:
                            faults.append("%s:%d: %s" % (relative, number, fault))
    return faults


def include_fault(layer, header):
    """Why a file of `layer` may not include `header`, or None when it may."""
    if layer not in RANKS:
        return "a file outside the layers (%s)" % ", ".join(RANKS)
    if "/" not in header:
        header = layer + "/" + header
    target = header.split("/")[0]
    if target not in RANKS:
        return 'includes "%s", which is in no layer' % header
    if RANKS[target] > RANKS[layer]:
        return 'includes "%s": %s is above %s' % (header, target, layer)
    if target != layer:
        allowed = ONLY_FROM.get(layer, {}).get(target)
        if allowed is not None and header not in allowed:
            return 'includes "%s": %s takes from %s only %s' % (header, layer, target, ", ".join(sorted(allowed)))
        if header in PRIVATE:
            return 'includes "%s", which is private to %s' % (header, target)
    return None


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
    if not os.path.isdir(root):
        print("no source folder at %s" % root)
        return 2
    faults = faults_in(root)
    for fault in faults:
        print(fault)
    if faults:
        print("%d include(s) out of their layer" % len(faults))
        return 1
    print("every include keeps to its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
