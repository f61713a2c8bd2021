"""The real executable against a Speech Dispatcher that hangs: a stand-in daemon of the
test's own that accepts and never answers, or stops answering, or is stopped with
SIGSTOP, and a spawn command that takes 20 s. The bridge must start, follow the log and
take up a screen reader all the same. Run as a script, this file is the stand-in:
    test_speech_dispatcher_hangs.py SOCKET RECORD REPLIES [DELAY]
answers the first REPLIES requests (-1: all) as the daemon would, each DELAY seconds
after it came (default 0), then reads on in silence, and appends "connect" and every
request (as JSON text) to RECORD."""

import json
import os
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

from harness import PREFIX, WINDOWS, Bridge, BridgeTestCase, bridge_executable, startup_lines, wait_until

SOCKET_ADDRESS = "unix_socket:"


def stand_in(socket_path, record_path, replies, delay=0.0):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(socket_path)
    listener.listen(8)
    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ)
    clients = {}
    record = open(record_path, "a", buffering=1)

    def reply_to(request):
        nonlocal replies
        record.write(json.dumps(request) + "\n")
        if replies == 0:
            return b"", False
        replies -= 1 if replies > 0 else 0
        if request.endswith(".\r\n"):
            return b"225-1\r\n225 OK MESSAGE QUEUED\r\n", False
        if request == "SPEAK":
            return b"230 OK RECEIVING DATA\r\n", True
        codes = {"SET SELF SSML_MODE off": b"219 OK SSML MODE SET", "SET SELF PRIORITY message": b"202 OK PRIORITY SET",
                 "SET SELF NOTIFICATION all on": b"220 OK NOTIFICATION SET", "CANCEL self": b"213 OK CANCELED",
                 "LIST SYNTHESIS_VOICES": b"249-es\tes\tnone\r\n249 OK VOICE LIST SENT"}
        if request.startswith("SET SELF CLIENT_NAME "):
            return b"208 OK CLIENT NAME SET\r\n", False
        return codes.get(request, b"500 ERR INVALID COMMAND") + b"\r\n", False

    while True:
        for key, _ in selector.select():
            if key.fileobj is listener:
                connection, _ = listener.accept()
                record.write("connect\n")
                clients[connection] = [b"", False]
                selector.register(connection, selectors.EVENT_READ)
                continue
            connection = key.fileobj
            try:
                data = connection.recv(4096)
            except OSError:
                data = b""
            if not data:
                selector.unregister(connection)
                del clients[connection]
                connection.close()
                continue
            state = clients[connection]
            state[0] += data
            while True:
                pending, in_data = state
                if in_data:
                    if pending.startswith(b".\r\n"):
                        end = 3
                    else:
                        end = pending.find(b"\r\n.\r\n")
                        if end < 0:
                            break
                        end += 5
                    request, state[0] = pending[:end], pending[end:]
                else:
                    end = pending.find(b"\r\n")
                    if end < 0:
                        break
                    request, state[0] = pending[:end], pending[end + 2:]
                reply, state[1] = reply_to(request.decode("utf-8", "replace"))
                if reply:
                    time.sleep(delay)
                    try:
                        connection.sendall(reply)
                    except OSError:
                        pass  # the bridge has closed it


NVDA_SPEAK = "nvdaController_speakText\t"


def kill_by_pid_file(path):
    with open(path) as f:
        pid = int(f.read())
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


@unittest.skipIf(WINDOWS, "Speech Dispatcher is the Linux voice")
class HungSpeechDispatcher(BridgeTestCase):
    def setUp(self):
        super().setUp()
        self.log = self.path("ta-speech.log")
        open(self.log, "wb").close()
        self.socket = self.path("speechd.sock")
        self.record = self.path("speechd.record")
        self.env = {
            "TA_FAKE_NVDA_LOG": self.path("nvda.calls"),
            "TA_FAKE_NVDA_CONTROL": self.path("nvda.control"),
            "TA_FAKE_TOLK_LOG": self.path("tolk.calls"),
            "TA_FAKE_TOLK_CONTROL": self.path("tolk.control"),
            "SPEECHD_ADDRESS": SOCKET_ADDRESS + self.socket,
            "SPEECHD_CMD": self.path("no-such-speech-dispatcher"),
        }

    def start_stand_in(self, replies):
        process = subprocess.Popen([sys.executable, os.path.abspath(__file__), self.socket, self.record, str(replies)],
                                   stdin=subprocess.DEVNULL)

        def stop():
            process.send_signal(signal.SIGCONT)
            process.kill()
            process.wait(timeout=10)
        self.addCleanup(stop)
        self.assertTrue(wait_until(lambda: os.path.exists(self.socket), timeout=10), "the stand-in did not start")
        return process

    def requests(self):
        try:
            with open(self.record) as f:
                return [line.rstrip("\n") if line == "connect\n" else json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def nvda_calls(self):
        try:
            with open(self.path("nvda.calls"), "rb") as f:
                return [line.split("\t", 1)[1] for line in f.read().decode("utf-8").split("\n") if line]
        except FileNotFoundError:
            return []

    def set_nvda_running(self):
        with open(self.path("nvda.control"), "w") as f:
            f.write("running\n")

    def start_bridge(self, reader):
        """Starts the bridge and checks that its start-up lines all come within 2 s."""
        started = time.monotonic()
        bridge = Bridge([self.log], env=self.env, cwd=self.dir)
        self.addCleanup(bridge.stop)
        expected = startup_lines(self.log, reader=reader)
        self.assertEqual(bridge.read_lines(len(expected), timeout=5), expected)
        self.assertLess(time.monotonic() - started, 2.0)
        return bridge

    def expect_nvda_taken_up(self, bridge, old="ninguno"):
        """A screen reader started later is chosen at a check and speaks what the log says."""
        self.set_nvda_running()
        self.assertEqual(bridge.read_line(timeout=8), PREFIX + "Cambio de lector: %s -> NVDA" % old)
        marker = "marca %d" % time.monotonic_ns()
        self.append("ta-speech.log", "a\t1\t%s\n" % marker)
        self.assertTrue(wait_until(lambda: NVDA_SPEAK + marker in self.nvda_calls(), timeout=5), self.nvda_calls())
        self.assertIsNone(bridge.process.poll())

    def test_a_daemon_that_never_answers_does_not_hold_the_start_or_the_log(self):
        self.start_stand_in(0)
        bridge = self.start_bridge("ninguno")
        self.assertEqual(self.requests()[:2], ["connect", 'SET SELF CLIENT_NAME "%s:ta-bridge:main"'
                                               % os.environ.get("USER", os.environ.get("LOGNAME", "user"))])
        self.expect_nvda_taken_up(bridge)
        # One silence may be a slow daemon: it was knocked at once more, at once. The
        # checks in between did not knock at the hung daemon again.
        self.assertEqual(self.requests().count("connect"), 2)

    def test_a_daemon_that_stops_answering_after_the_handshake_is_left(self):
        self.start_stand_in(4)
        bridge = self.start_bridge("Speech Dispatcher")
        # The greeting's cancel got no answer, nor did a new connection: the output is
        # gone at the next check.
        self.assertEqual(bridge.read_line(timeout=5), PREFIX + "Cambio de lector: Speech Dispatcher -> ninguno")
        self.assertEqual(self.requests()[5:7], ["CANCEL self", "connect"])
        self.expect_nvda_taken_up(bridge)
        self.assertEqual(self.requests().count("connect"), 2)

    def test_a_stopped_daemon_is_left_and_a_reader_started_later_is_taken_up(self):
        daemon = self.start_stand_in(-1)
        bridge = self.start_bridge("Speech Dispatcher")
        greeting = "Puente de voz de Tarvik Vodura iniciado.\r\n.\r\n"
        self.assertTrue(wait_until(lambda: greeting in self.requests(), timeout=5), self.requests())
        time.sleep(0.5)
        daemon.send_signal(signal.SIGSTOP)
        self.append("ta-speech.log", "a\t1\tnadie contesta\n")
        self.assertEqual(bridge.read_line(timeout=5), PREFIX + "Cambio de lector: Speech Dispatcher -> ninguno")
        self.expect_nvda_taken_up(bridge)
        daemon.send_signal(signal.SIGCONT)
        # Once it runs again, the daemon reads what was sent while it stood still: the
        # cancel of that line, and the start of the one more connection its silence was
        # given; nothing of the line itself.
        after = lambda: self.requests()[self.requests().index(greeting) + 1:]
        self.assertTrue(wait_until(lambda: "CANCEL self" in after() and after().count("connect") == 1, timeout=5),
                        self.requests())
        time.sleep(0.5)
        self.assertEqual([r for r in after() if r not in ("connect", "CANCEL self")][:1],
                         ['SET SELF CLIENT_NAME "%s:ta-bridge:main"'
                          % os.environ.get("USER", os.environ.get("LOGNAME", "user"))])
        self.assertNotIn("nadie contesta\r\n.\r\n", self.requests())
        self.assertEqual(self.requests().count("connect"), 2)

    def test_a_spawn_command_that_takes_20_s_is_run_once_and_killed(self):
        runs = self.path("runs")
        script = self.path("slow-speech-dispatcher")
        with open(script, "w") as f:
            f.write("#!/bin/sh\necho \"$$ $*\" >> '%s'\nexec sleep 20\n" % runs)
        os.chmod(script, 0o755)
        self.env["SPEECHD_CMD"] = script
        # While it may still be bringing the daemon up, the lines wait for it; 5 s after
        # it started the daemon is given up.
        bridge = self.start_bridge("Speech Dispatcher")
        with open(runs) as f:
            pid, arguments = f.read().split(" ", 1)
        self.assertEqual(arguments, "--spawn --communication-method unix_socket --socket-path %s\n" % self.socket)
        self.assertEqual(bridge.read_line(timeout=9), PREFIX + "Cambio de lector: Speech Dispatcher -> ninguno")
        # Killed at the first check 10 s after it started; not started again at any check.
        self.assertTrue(wait_until(lambda: not os.path.exists("/proc/" + pid), timeout=16), "the spawn command runs on")
        time.sleep(3.5)
        with open(runs) as f:
            self.assertEqual(len(f.readlines()), 1)
        self.assertTrue(bridge.no_line_for(0.1))
        self.expect_nvda_taken_up(bridge)

    def test_a_slow_daemon_that_takes_2_5_s_to_start_loses_no_line(self):
        # The spawn command takes 2.5 s, leaves a daemon running that answers each
        # request in 0.3 s, and ends.
        script = self.path("slow-start")
        spawn_pid = self.path("spawn.pid")
        daemon_pid = self.path("daemon.pid")
        with open(script, "w") as f:
            f.write("#!/bin/sh\necho $$ > '%s'\nsleep 2.5\n'%s' '%s' '%s' '%s' -1 0.3 </dev/null >/dev/null 2>&1 &\n"
                    "echo $! > '%s'\nsleep 0.2\n" % (spawn_pid, sys.executable, os.path.abspath(__file__), self.socket,
                                                     self.record, daemon_pid))
        os.chmod(script, 0o755)
        self.env["SPEECHD_CMD"] = script
        self.addCleanup(lambda: os.path.exists(daemon_pid) and kill_by_pid_file(daemon_pid))
        bridge = self.start_bridge("Speech Dispatcher")
        lines = ["línea %d" % i for i in range(6)]
        for line in lines:
            self.append("ta-speech.log", "a\t0\t%s\n" % line)
            time.sleep(0.25)
        greeting = "Puente de voz de Tarvik Vodura iniciado.\r\n.\r\n"
        said = lambda: [r for r in self.requests() if isinstance(r, str) and r.endswith("\r\n.\r\n")]
        self.assertTrue(wait_until(lambda: len(said()) >= 7, timeout=15), self.requests())
        self.assertEqual(said(), [greeting] + [line + "\r\n.\r\n" for line in lines])
        with open(spawn_pid) as f:
            pid = int(f.read())
        # The spawn command was collected: no zombie is left.
        self.assertTrue(wait_until(lambda: not os.path.exists("/proc/%d" % pid), timeout=5), "the spawn command is a zombie")
        self.assertTrue(bridge.no_line_for(0.5))
        self.assertIsNone(bridge.process.poll())

    def test_the_browser_does_not_inherit_the_speech_connection(self):
        self.start_stand_in(-1)
        folder = self.path("install")
        os.mkdir(folder)
        executable = os.path.join(folder, os.path.basename(bridge_executable()))
        shutil.copy2(bridge_executable(), executable)
        descriptors = self.path("descriptors")
        with open(os.path.join(folder, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nls -l /proc/$$/fd > '%s.tmp' && mv '%s.tmp' '%s'\n" % ((descriptors,) * 3))
        os.chmod(os.path.join(folder, "xdg-open"), 0o755)
        with Bridge([self.log], env=self.env, cwd=self.dir, executable=executable) as bridge:
            self.assertEqual(bridge.read_lines(3), startup_lines(self.log, reader="Speech Dispatcher"))
            time.sleep(0.5)
            self.append("ta-speech.log", "@open\thttps://example.org/\n")
            self.assertTrue(wait_until(lambda: os.path.exists(descriptors), timeout=10), "xdg-open never ran")
            with open(descriptors) as f:
                listing = f.read()
            self.assertNotIn("socket:", listing)


if __name__ == "__main__":
    if len(sys.argv) in (4, 5) and not sys.argv[1].startswith("-"):
        stand_in(sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4]) if len(sys.argv) == 5 else 0.0)
    else:
        unittest.main()
