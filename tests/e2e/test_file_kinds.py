"""What is at the paths the bridge reads: a FIFO at the log path is never opened, so
that neither the bridge nor the FIFO's writer waits or dies, and following goes on
once a plain file is there; a user-dirs.dirs that is a FIFO, holds a NUL or sits in a
relative folder does not hold up start-up or steer it; a relative LOCALAPPDATA is not
looked for in the working folder."""

import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

from harness import (BUILD_DIR, EXE_NAME, PREFIX, WINDOWS, Bridge, BridgeTestCase, bridge_command, native_path,
                     startup_lines, wait_until)
from test_bad_input import SpeakingBridgeTestCase

FIFO_WRITER = """
import os, signal, sys, time
signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # as a writer in C: a broken pipe kills it
fd = os.open(sys.argv[1], os.O_WRONLY)  # waits here until a reader opens the FIFO
for _ in range(20):
    os.write(fd, b"x\\t1\\tdesde el FIFO\\n")
    time.sleep(0.05)
"""


class FifoAtTheLogPath(SpeakingBridgeTestCase):
    def test_a_fifo_is_never_opened_and_a_plain_file_in_its_place_is_followed(self):
        self.start_bridge()
        self.write(b"x\t1\tantes\n")
        self.assertEqual(self.spoken_until_marker(), ["antes"])
        os.remove(self.log)
        os.mkfifo(self.log)
        writer = subprocess.Popen([sys.executable, "-c", FIFO_WRITER, self.log])
        self.addCleanup(writer.wait, 10)
        self.addCleanup(writer.kill)
        # Many passes go by: the writer is neither let through nor killed by SIGPIPE.
        time.sleep(1.0)
        self.assertIsNone(writer.poll(), "the writer's open was answered (status %s)" % writer.returncode)
        self.assertIsNone(self.bridge.process.poll(), "the bridge ended")
        self.assertTrue(self.bridge.no_line_for(0.1))
        writer.kill()
        writer.wait(10)
        self.assertNotEqual(writer.returncode, -signal.SIGPIPE)
        # A plain file takes the FIFO's place: following goes on from its first byte.
        os.remove(self.log)
        self.assertEqual(self.spoken_until_marker(), [])
        self.assertNotIn("desde el FIFO", self.record.refresh())

    def test_a_fifo_at_start_up_does_not_hold_it_up(self):
        fifo = self.path("fifo.log")
        os.mkfifo(fifo)
        self.start_bridge(log=fifo)
        os.remove(fifo)
        self.log = fifo
        self.assertEqual(self.spoken_until_marker(), [])


@unittest.skipIf(WINDOWS, "user-dirs.dirs and the XDG folders are Linux settings")
class UserDirs(BridgeTestCase):
    def watched(self, env, cwd=None):
        with Bridge([], env=env, cwd=cwd or self.dir) as bridge:
            started = time.monotonic()
            lines = bridge.read_lines(3, timeout=2.0)
            self.assertLess(time.monotonic() - started, 2.0)
        self.assertEqual(lines, startup_lines(lines[1][len(PREFIX + "Vigilando: "):]))
        return lines[1][len(PREFIX + "Vigilando: "):]

    def setUp(self):
        super().setUp()
        self.home = self.path("home")
        self.config = os.path.join(self.home, ".config")
        os.makedirs(self.config)
        self.default = os.path.join(self.home, "Documents", "Tarvik", "ta-speech.log")

    def test_a_fifo_or_an_endless_file_is_not_read(self):
        user_dirs = os.path.join(self.config, "user-dirs.dirs")
        os.mkfifo(user_dirs)
        self.assertEqual(self.watched({"HOME": self.home, "XDG_CONFIG_HOME": self.config}), self.default)
        os.remove(user_dirs)
        os.symlink("/dev/zero", user_dirs)
        self.assertEqual(self.watched({"HOME": self.home, "XDG_CONFIG_HOME": self.config}), self.default)

    def test_a_nul_in_the_value_counts_as_unset(self):
        with open(os.path.join(self.config, "user-dirs.dirs"), "wb") as f:
            f.write(b'XDG_DOCUMENTS_DIR="$HOME/Docu\0mentos"\n')
        self.assertEqual(self.watched({"HOME": self.home, "XDG_CONFIG_HOME": ""}), self.default)

    def test_a_relative_config_folder_is_not_looked_for_in_the_working_folder(self):
        planted = self.path("rel")
        os.makedirs(planted)
        with open(os.path.join(planted, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOCUMENTS_DIR="/planted"\n')
        with open(os.path.join(self.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOCUMENTS_DIR="$HOME/Mios"\n')
        self.assertEqual(self.watched({"HOME": self.home, "XDG_CONFIG_HOME": "rel"}),
                         os.path.join(self.home, "Mios", "Tarvik", "ta-speech.log"))


@unittest.skipUnless(WINDOWS, "LOCALAPPDATA is a Windows setting")
class RelativeLocalAppData(BridgeTestCase):
    def test_a_document_planted_under_a_relative_local_app_data_is_not_opened(self):
        bridge_dir = self.path("bridge")
        records = self.path("records")
        os.makedirs(bridge_dir)
        os.makedirs(records)
        exe = os.path.join(bridge_dir, EXE_NAME)
        shutil.copy2(os.path.join(BUILD_DIR, EXE_NAME), exe)
        # A fake handler beside the copy: nothing real is ever started.
        shutil.copy2(os.path.join(BUILD_DIR, "fakes", "cmd", "cmd.exe"), os.path.join(bridge_dir, "cmd.exe"))
        planted = self.path(os.path.join("rel", "TarvikRavora"))
        os.makedirs(planted)
        with open(os.path.join(planted, "TECLAS-ES.html"), "w") as f:
            f.write("<html></html>")
        log = self.path("ta-speech.log")
        open(log, "wb").close()
        # Wine sets LOCALAPPDATA from its prefix for the first process it starts; one
        # started by a Windows program keeps what that program gives it.
        command, env = bridge_command([])
        env["TA_FAKE_CMD_RECORD"] = native_path(records)
        # (Unquoted: Wine hands cmd inner quotes escaped, and these paths hold no space.)
        wrapper = ["wine", "cmd", "/c", "set LOCALAPPDATA=rel&& %s %s" % (native_path(exe), native_path(log))]
        process = subprocess.Popen(wrapper, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, env=env, cwd=self.dir)
        self.addCleanup(self.end_bridge, exe, process)
        lines = []
        while not (lines and lines[-1].startswith(PREFIX + "Lector activo: ")):
            lines.append(process.stdout.readline().decode("utf-8", "replace").rstrip("\n"))
            self.assertNotEqual(lines[-1], "", "the bridge ended: %r" % lines)
        with open(log, "ab") as f:
            f.write(b"@open\tteclas_es\n")
        self.assertEqual(process.stdout.readline().decode("utf-8").rstrip("\n"),
                         PREFIX + "@open: no se encontro 'TECLAS-ES.html' (buscado en 1 rutas)")
        self.assertEqual(os.listdir(records), [])

    def end_bridge(self, exe, process):
        # The bridge is a process of cmd's: found by the path of its own copy, ended by id.
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/cmdline" % entry, "rb") as f:
                        cmdline = f.read()
                except OSError:
                    continue
                if native_path(exe).encode() in cmdline or exe.encode() in cmdline:
                    try:
                        os.kill(int(entry), signal.SIGKILL)
                    except OSError:
                        pass
        process.kill()
        process.wait(10)
        process.stdout.close()


if __name__ == "__main__":
    unittest.main()
