"""One bridge per log: a second bridge started for the log that another one follows
says so once and waits, and takes over when the first one ends; every line is spoken
once, by one of them."""

import os
import subprocess
import time
import unittest

from harness import (BUILD_DIR, PREFIX, WINDOWS, Bridge, bridge_command, native_path, startup_lines, wait_until,
                     wine_environment)
from test_bad_input import STARTED, FakeNvdaRecord, SpeakingBridgeTestCase

WAITING = PREFIX + "Ya hay otro puente siguiendo este log; esperando a que termine."
NAME_TAKEN = PREFIX + "Log sin bloqueo: si oye todo dos veces, cierre el otro puente."
NAME_TAKER = os.path.join(BUILD_DIR, "fakes", "lockname", "ta_name_taker.exe")


def short_path(path):
    """The path with its last name in 8.3 form, as Wine's "dir /x" lists it; None without one."""
    folder, name = path.rsplit("\\", 1)
    env = wine_environment(dict(os.environ))
    try:
        out = subprocess.run(["wine", "cmd", "/c", "dir", "/x", folder], capture_output=True, env=env,
                             timeout=60).stdout
    except subprocess.TimeoutExpired:
        return None
    for line in out.decode(errors="replace").splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[-1] == name and "~" in fields[-2]:
            return folder + "\\" + fields[-2]
    return None


class OneBridgePerLog(SpeakingBridgeTestCase):
    def setUp(self):
        super().setUp()
        self.env = self.private_runtime()
        self.start_bridge(extra_env=self.env)

    def second_bridge(self, spelling):
        env = {
            "TA_FAKE_NVDA_LOG": native_path(self.record.path),
            "TA_FAKE_NVDA_CONTROL": native_path(self.path("nvda.control")),
        }
        env.update(self.env)
        bridge = Bridge([spelling], env=env, cwd=self.dir)
        self.addCleanup(bridge.stop)
        return bridge

    def test_the_second_waits_quietly_then_takes_over_and_each_line_is_spoken_once(self):
        # The same file under another spelling of its path.
        spelling = "TA-SPEECH.LOG" if WINDOWS else os.path.join(".", "sub", "..", "ta-speech.log")
        os.mkdir(self.path("sub"))
        second = self.second_bridge(spelling)
        # It says which log it waits for before it waits.
        self.assertEqual(second.read_lines(3, timeout=30), startup_lines(spelling)[:2] + [WAITING])
        self.assertTrue(second.no_line_for(1.0))
        self.write(b"x\t0\tuno\nx\t0\tdos\n")
        self.assertEqual(self.spoken_until_marker(), ["uno", "dos"])
        self.assertTrue(second.no_line_for(0.5), "the second bridge did more than wait")

        ended = time.monotonic()
        self.bridge.stop()
        expected = startup_lines(spelling, reader="NVDA")[2:]
        self.assertEqual(second.read_lines(len(expected), timeout=30), expected)
        took = time.monotonic() - ended
        self.assertTrue(wait_until(lambda: self.record.refresh()[self.heard:].count(STARTED) == 1, timeout=30))
        self.heard = len(self.record.spoken)
        self.write(b"x\t1\ttres\n")
        self.assertEqual(self.spoken_until_marker(), ["tres"])
        self.assertEqual(self.record.spoken.count("uno"), 1)
        # Generous: the takeover is one pass plus a start-up, far below this.
        self.assertLess(took, 10 if WINDOWS else 3, "took %.2f s to take over" % took)
        print("\ntakeover after the first was ended: %.2f s" % took)

    def aliases(self):
        """Other spellings of the log's path that lead to the same file: (label, spelling)."""
        os.mkdir(self.path("real"))
        real_log = os.path.join(self.path("real"), "ta-speech.log")
        open(real_log, "wb").close()
        os.symlink(self.path("real"), self.path("linked"))
        found = [("a linked folder", native_path(os.path.join(self.path("linked"), "ta-speech.log")))]
        # Hard links: the same file in another folder, or under another name, where only
        # the file's own identity tells it is this log.
        os.mkdir(self.path("elsewhere"))
        for label, link in (("a hard link in another folder", os.path.join(self.path("elsewhere"), "ta-speech.log")),
                            ("a hard link under another name", os.path.join(self.path("real"), "otro.log"))):
            os.link(real_log, link)
            found.append((label, native_path(link)))
        if WINDOWS:
            full = native_path(real_log)
            found.append(("the \\\\?\\ prefix", "\\\\?\\" + full))
            short = short_path(full)
            self.assertTrue(short and short.lower() != full.lower(), "no short name for %s" % full)
            found.append(("an 8.3 short name", short))
        return real_log, found

    def test_every_alias_of_the_log_names_one_lock(self):
        real_log, aliases = self.aliases()
        self.bridge.stop()
        # What the first bridge said is no longer wanted: the new one's start is waited for.
        os.remove(self.path("nvda.calls"))
        self.start_bridge(log=real_log, extra_env=self.env)
        for label, spelling in aliases:
            with self.subTest(label):
                second = self.second_bridge(spelling)
                self.addCleanup(second.stop)
                self.assertEqual(second.read_lines(3, timeout=30), startup_lines(spelling)[:2] + [WAITING])
                self.write(b"x\t1\t%s\n" % label.encode())
                self.assertEqual(self.spoken_until_marker(), [label], "spoken twice, or not at all")
                second.stop()

    def test_bridges_on_other_logs_do_not_wait(self):
        other = self.path("otro.log")
        open(other, "wb").close()
        second = self.second_bridge(native_path(other))
        expected = startup_lines(native_path(other), reader="NVDA")
        self.assertEqual(second.read_lines(len(expected), timeout=30), expected)


@unittest.skipUnless(WINDOWS, "a name that an object of another kind can take first is a Windows one")
class ALockNameTakenByAnotherObject(SpeakingBridgeTestCase):
    """An event made first under the name of one of the log's two locks: the bridge says
    so once and speaks."""

    def take_name(self, which, log):
        command, env = bridge_command([which, native_path(log)], executable=NAME_TAKER)
        taker = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)

        def end():
            taker.stdin.close()
            taker.wait(timeout=60)
        self.addCleanup(end)
        self.assertEqual(taker.stdout.readline().strip(), b"listo")

    def test_said_once_and_the_bridge_speaks(self):
        base = self.dir
        for which in ("folder", "file"):
            with self.subTest(which):
                self.dir = os.path.join(base, which)
                os.mkdir(self.dir)
                self.log = self.path("ta-speech.log")
                open(self.log, "wb").close()
                self.take_name(which, self.log)
                control = self.path("nvda.control")
                with open(control, "w") as f:
                    f.write("running\n")
                self.record = FakeNvdaRecord(self.path("nvda.calls"))
                self.bridge = Bridge([native_path(self.log)], cwd=self.dir, env={
                    "TA_FAKE_NVDA_LOG": native_path(self.record.path), "TA_FAKE_NVDA_CONTROL": native_path(control)})
                self.addCleanup(self.bridge.stop)
                lines = startup_lines(native_path(self.log), reader="NVDA")
                expected = lines[:2] + [NAME_TAKEN] + lines[2:]
                self.assertEqual(self.bridge.read_lines(len(expected), timeout=30), expected)
                self.assertTrue(wait_until(lambda: STARTED in self.record.refresh(), timeout=30))
                self.heard = len(self.record.spoken)
                self.markers = 0
                self.write(b"x\t1\tse oye\n")
                self.assertEqual(self.spoken_until_marker(), ["se oye"])
                self.assertTrue(self.bridge.no_line_for(0.5), "said more than once")
                self.bridge.stop()


class ABridgeStartedBeforeTheLogsFolderExists(SpeakingBridgeTestCase):
    """A new player's first run: a bridge started by hand before the game, then the game
    makes its folder and starts its own bridge, through whatever spelling it has. The
    first one speaks every line once; when it ends, one of the others takes over."""

    def setUp(self):
        super().setUp()
        self.env = self.private_runtime()
        control = self.path("nvda.control")
        with open(control, "w") as f:
            f.write("running\n")
        self.record = FakeNvdaRecord(self.path("nvda.calls"))
        self.env.update({"TA_FAKE_NVDA_LOG": native_path(self.record.path),
                         "TA_FAKE_NVDA_CONTROL": native_path(control)})
        self.heard = 0
        self.markers = 0

    def bridge(self, args, shown):
        bridge = Bridge(args, env=self.env, cwd=self.dir)
        self.addCleanup(bridge.stop)
        self.assertEqual(bridge.read_lines(2, timeout=30), startup_lines(shown)[:2])
        return bridge

    def first_run(self, args, shown, folder, log, later):
        """`args` start every bridge and name `log`, shown as `shown`, whose `folder` does
        not exist yet; `later` are the arguments of the bridges started after it was made."""
        self.assertFalse(os.path.exists(folder))
        first = self.bridge(args, shown)
        expected = startup_lines(shown, reader="NVDA")[2:]
        self.assertEqual(first.read_lines(len(expected), timeout=30), expected)
        self.assertTrue(wait_until(lambda: STARTED in self.record.refresh(), timeout=30))
        os.makedirs(folder)
        others = []
        for other_args, other_shown in later:
            other = self.bridge(other_args, other_shown)
            self.assertEqual(other.read_line(timeout=30), WAITING)
            others.append(other)
        self.log = log
        open(log, "wb").close()
        self.write(b"x\t0\tuno\nx\t0\tdos\n")
        self.heard = len(self.record.refresh())
        self.assertEqual(self.spoken_until_marker(), ["uno", "dos"])
        for other in others:
            self.assertTrue(other.no_line_for(0.5), "a later bridge did more than wait")
        first.stop()
        self.assertTrue(wait_until(lambda: self.record.refresh().count(STARTED) == 2, timeout=30),
                        "no later bridge took over")
        self.heard = len(self.record.spoken)
        self.write(b"x\t1\ttres\n")
        self.assertEqual(self.spoken_until_marker(), ["tres"])
        for line in ("uno", "dos", "tres"):
            self.assertEqual(self.record.spoken.count(line), 1, line)

    def test_through_the_same_and_another_spelling_of_its_path(self):
        folder = self.path(os.path.join("Documentos", "Tarvik"))
        log = os.path.join(folder, "ta-speech.log")
        if WINDOWS:
            other = native_path(log).upper()
        else:
            os.makedirs(self.path("Documentos"))
            folder = os.path.join(self.path("Documentos"), "Tarvik")
            os.symlink(self.path("Documentos"), self.path("enlace"))
            other = os.path.join(self.path("enlace"), ".", "Tarvik", "ta-speech.log")
        self.first_run([native_path(log)], native_path(log), folder, log,
                       [([native_path(log)], native_path(log)), ([other], other)])

    def test_the_default_log(self):
        documents, env, shown = self.missing_documents()
        self.env.update(env)
        folder = os.path.join(documents, "Tarvik")
        self.first_run([], shown, folder, os.path.join(folder, "ta-speech.log"), [([], shown)])


if __name__ == "__main__":
    unittest.main()


@unittest.skipIf(WINDOWS, "a Linux session without a runtime folder")
class WithoutARuntimeFolder(SpeakingBridgeTestCase):
    """Without XDG_RUNTIME_DIR, or with one others may write, the lock goes to a folder of
    the bridge's own: still one bridge per log."""

    def test_one_speaks_and_the_other_waits(self):
        for label, value in (("unset", None), ("in /tmp", "/tmp")):
            with self.subTest(label):
                env = dict(os.environ)
                env.pop("XDG_RUNTIME_DIR", None)
                if value:
                    env["XDG_RUNTIME_DIR"] = value
                saved = os.environ.copy()
                os.environ.clear()
                os.environ.update(env)
                try:
                    self.start_bridge()
                    second = Bridge([self.log], env={"TA_FAKE_NVDA_LOG": self.record.path,
                                                     "TA_FAKE_NVDA_CONTROL": self.path("nvda.control")},
                                    cwd=self.dir)
                    self.addCleanup(second.stop)
                    self.assertEqual(second.read_lines(3, timeout=30), startup_lines(self.log)[:2] + [WAITING])
                    self.write(b"x\t1\tuna vez\n")
                    self.assertEqual(self.spoken_until_marker(), ["una vez"])
                    second.stop()
                    self.bridge.stop()
                finally:
                    os.environ.clear()
                    os.environ.update(saved)
