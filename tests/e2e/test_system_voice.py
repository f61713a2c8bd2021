"""The system voice with the real components: Wine's SAPI voice object on Windows, and on
Linux a Speech Dispatcher daemon of the test's own, speaking with espeak-ng into a
PulseAudio null sink whose monitor the test records."""

import array
import contextlib
import glob
import math
import os
import re
import select
import signal
import socket
import subprocess
import sys
import time
import unittest

from harness import (PREFIX, WINDOWS, Bridge, BridgeTestCase, bridge_command, bridge_executable, native_path, startup_lines,
                     wait_until,
                     wine_environment)


@unittest.skipUnless(WINDOWS, "SAPI is Windows's voice")
class SapiUnderWine(BridgeTestCase):
    """Wine's voice object exists, but its Speak is a stub that answers E_NOTIMPL, so
    every line takes the failure path for real. Wine's own trace of each Speak call,
    with its flags, shows what the bridge asked for and that it went on asking."""

    def test_wines_voice_is_chosen_and_its_failing_speak_does_not_stop_the_bridge(self):
        log = self.path("ta-speech.log")
        open(log, "wb").close()
        env = wine_environment(dict(os.environ))
        env.update(WINEDEBUG="fixme+sapi", WINEDLLOVERRIDES="")
        with open(self.path("console"), "wb") as out, open(self.path("trace"), "wb") as err:
            bridge = subprocess.Popen(["wine", bridge_executable(), native_path(log)], stdin=subprocess.DEVNULL,
                                      stdout=out, stderr=err, env=env)
        self.addCleanup(stop_process, bridge)

        def console():
            with open(self.path("console"), "rb") as f:
                return f.read().decode("utf-8").splitlines()

        def speak_flags():
            with open(self.path("trace"), "rb") as f:
                trace = f.read().decode("utf-8", "replace")
            return [int(flags, 16) for flags in re.findall(r"spvoice_Speak \([0-9A-Fa-f]+, [0-9A-Fa-f]+, 0x([0-9a-f]+),", trace)]

        expected = startup_lines(native_path(log), reader="SAPI")
        self.assertTrue(wait_until(lambda: len(console()) >= 3, timeout=30), console())
        self.assertEqual(console(), expected)
        # The greeting, with interrupt; the log's size is taken right after it.
        self.assertTrue(wait_until(lambda: speak_flags() == [19], timeout=10), speak_flags())
        time.sleep(1)

        # One write each: a cancel or a line with flag 1 drops what still waits before it.
        for count, line in enumerate(["a\t0\t<b>hola</b> & adiós\n", "@cancel\n", "a\t1\tsigue\n"], 2):
            self.append("ta-speech.log", line)
            self.assertTrue(wait_until(lambda: len(speak_flags()) >= count, timeout=10), speak_flags())
        self.assertEqual(speak_flags(), [19, 17, 3, 19])
        # SAPI is always active: the checks of the next seconds change nothing, and
        # the bridge still speaks after every call so far has failed.
        time.sleep(7)
        self.append("ta-speech.log", "a\t0\tsigue ahí\n")
        self.assertTrue(wait_until(lambda: len(speak_flags()) >= 5, timeout=10), speak_flags())
        self.assertEqual(speak_flags(), [19, 17, 3, 19, 17])
        self.assertEqual(console(), expected)
        self.assertIsNone(bridge.poll())


def stop_process(process):
    """Ends a process the test started, by its id, and everything it started itself."""
    if process.poll() is not None:
        return
    children = []
    try:
        for task in os.listdir("/proc/%d/task" % process.pid):
            with open("/proc/%d/task/%s/children" % (process.pid, task)) as f:
                children += [int(pid) for pid in f.read().split()]
    except OSError:
        pass
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=10)
    for pid in children:
        # A child the daemon did not end with itself (a speech module).
        if wait_until(lambda: not os.path.exists("/proc/%d" % pid), timeout=5):
            continue
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def process_children(pid):
    children = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                children += [int(child) for child in f.read().split()]
    except OSError:
        pass
    return children


def kill_quietly(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class SsipReader:
    """The replies and events of one client connection to the daemon."""

    def __init__(self, connection):
        self.connection = connection
        self.pending = b""
        self.events = []

    def line(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\r\n" not in self.pending:
            self.connection.settimeout(max(0.01, deadline - time.monotonic()))
            data = self.connection.recv(4096)
            if not data:
                raise ConnectionError("the daemon closed the connection")
            self.pending += data
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line.decode("utf-8", "replace")

    def whole(self, timeout):
        """One reply or event: its lines up to the one with a space after the code."""
        lines = []
        while True:
            line = self.line(timeout)
            lines.append(line)
            if len(line) >= 4 and line[3] == " ":
                return lines

    def reply(self, timeout=10):
        while True:
            lines = self.whole(timeout)
            if lines[-1].startswith("7"):
                self.events.append(lines[-1][:3])
                continue
            return lines[-1]

    def wait_event(self, codes, timeout=10):
        codes = (codes,) if isinstance(codes, str) else codes
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for event in self.events:
                if event in codes:
                    self.events.remove(event)
                    return event
            try:
                lines = self.whole(deadline - time.monotonic())
            except (TimeoutError, OSError):
                return None
            if lines[-1].startswith("7"):
                self.events.append(lines[-1][:3])
        return None


def rms(samples):
    return math.sqrt(sum(s * s for s in samples) / len(samples)) if samples else 0.0


@unittest.skipIf(WINDOWS, "Speech Dispatcher is the Linux voice")
class SpeechDispatcherDaemon(BridgeTestCase):
    RATE = 16000

    def setUp(self):
        super().setUp()
        self.runtime = self.path("run")
        os.mkdir(self.runtime, 0o700)
        self.logs = self.path("logs")
        os.mkdir(self.logs)
        home = self.path("home")
        os.mkdir(home)
        self.pulse_socket = os.path.join(self.runtime, "pulse", "native")
        self.socket = os.path.join(self.runtime, "speech-dispatcher", "speechd.sock")
        self.env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=self.runtime, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        PULSE_SERVER="unix:" + self.pulse_socket)

        self.pulse = self.start(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                 "-L", "module-null-sink sink_name=ta_null",
                                 "-L", "module-native-protocol-unix auth-anonymous=1"], "pulseaudio.out")
        self.assertTrue(wait_until(lambda: os.path.exists(self.pulse_socket), timeout=15), "PulseAudio did not start")

        config = self.path("speechd")
        os.makedirs(os.path.join(config, "modules"))
        with open("/etc/speech-dispatcher/modules/espeak-ng.conf", "rb") as src:
            with open(os.path.join(config, "modules", "espeak-ng.conf"), "wb") as dst:
                dst.write(src.read())
        with open(os.path.join(config, "speechd.conf"), "w") as f:
            f.write('CommunicationMethod "unix_socket"\n')
            f.write('SocketPath "%s"\n' % self.socket)
            # Level 5 writes every text received into the daemon's log.
            f.write("LogLevel 5\n")
            f.write('LogDir "%s"\n' % self.logs)
            f.write('AudioOutputMethod "pulse"\n')
            f.write('AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"\n')
            f.write("DefaultModule espeak-ng\n")
            f.write('DefaultLanguage "es"\n')
        self.daemon_command = ["speech-dispatcher", "-s", "-t", "0", "-C", config]

    def start(self, command, output):
        with open(self.path(output), "ab") as out:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                       env=self.env, cwd=self.dir)
        self.addCleanup(stop_process, process)
        return process

    def start_daemon(self):
        daemon = self.start(self.daemon_command, "speechd.out")
        self.assertTrue(wait_until(lambda: os.path.exists(self.socket), timeout=15), "Speech Dispatcher did not start")
        return daemon

    def daemon_log(self):
        try:
            with open(os.path.join(self.logs, "speech-dispatcher.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    @contextlib.contextmanager
    def greeted_bridge(self, **env):
        """A bridge on an empty ta-speech.log with the daemon at the test's socket (and
        `env` besides), once it has said its start-up sentence. That sentence is said
        before the log's size is taken: a line appended before it would count as old
        text. The harness's SPEECHD_CMD stays unless `env` names another: a daemon
        stopped by the test is not started again behind its back."""
        log = self.path("ta-speech.log")
        open(log, "wb").close()
        bridge_env = dict({"XDG_RUNTIME_DIR": self.runtime, "SPEECHD_ADDRESS": "unix_socket:" + self.socket}, **env)
        with Bridge([log], env=bridge_env) as bridge:
            self.assertEqual(bridge.read_lines(3), startup_lines(log, reader="Speech Dispatcher"))
            greeting = "Puente de voz de Tarvik Vodura iniciado."
            self.assertTrue(wait_until(lambda: greeting in self.daemon_log(), timeout=10), "no greeting")
            yield bridge

    def test_lines_are_spoken_aloud_and_a_stopped_daemon_is_left_and_found_again(self):
        daemon = self.start_daemon()
        with self.greeted_bridge() as bridge:
            time.sleep(0.5)
            # What the null sink plays from here on: the line below, which interrupts
            # the greeting.
            recording = self.path("monitor.raw")
            with open(recording, "wb") as out:
                recorder = subprocess.Popen(["parec", "-d", "ta_null.monitor", "--format=s16le", "--channels=1",
                                             "--rate=%d" % self.RATE, "--latency-msec=20"],
                                            stdout=out, stderr=subprocess.DEVNULL, env=self.env)
            self.addCleanup(stop_process, recorder)
            sentence = "La señal llegó al demonio de voz."
            self.append("ta-speech.log", "a\t1\t" + sentence + "\n")
            self.assertTrue(wait_until(lambda: sentence in self.daemon_log(), timeout=10), "the text never reached the daemon")
            time.sleep(3)  # let espeak-ng say it
            stop_process(recorder)
            with open(recording, "rb") as f:
                samples = array.array("h", f.read())
            seconds = len(samples) / self.RATE
            level = rms(samples)
            print("\nrecorded %.1f s from the null sink's monitor: RMS %.0f, peak %d (of 32767)"
                  % (seconds, level, max(map(abs, samples), default=0)), file=sys.stderr)
            self.assertGreater(seconds, 1.0)
            self.assertGreater(level, 100.0, "the null sink heard only silence")

            stop_process(daemon)
            self.assertEqual(bridge.read_line(timeout=8), PREFIX + "Cambio de lector: Speech Dispatcher -> ninguno")

            os.remove(os.path.join(self.logs, "speech-dispatcher.log"))
            self.start_daemon()
            self.assertEqual(bridge.read_line(timeout=8), PREFIX + "Cambio de lector: ninguno -> Speech Dispatcher")
            again = "Y vuelve a hablar."
            self.append("ta-speech.log", "a\t1\t" + again + "\n")
            self.assertTrue(wait_until(lambda: again in self.daemon_log(), timeout=10), "the new daemon got nothing")
            self.assertIsNone(bridge.process.poll())

    def test_the_daemon_is_started_by_its_spawn_command_when_none_runs(self):
        log = self.path("ta-speech.log")
        open(log, "wb").close()
        bridge_env = {"XDG_RUNTIME_DIR": self.runtime, "SPEECHD_ADDRESS": "unix_socket:" + self.socket,
                      "SPEECHD_CMD": self.spawn_wrapper()}
        with Bridge([log], env=bridge_env) as bridge:
            lines = bridge.read_lines(3)
            self.assertEqual(lines[:2], startup_lines(log)[:2])
            # The daemon may take longer to start than a probe waits for it; then the
            # next check finds it.
            if lines[2] != PREFIX + "Lector activo: Speech Dispatcher":
                self.assertEqual(lines[2], PREFIX + "Lector activo: ninguno")
                self.assertEqual(bridge.read_line(timeout=8), PREFIX + "Cambio de lector: ninguno -> Speech Dispatcher")
            time.sleep(0.5)
            sentence = "El demonio arrancó solo."
            self.append("ta-speech.log", "a\t1\t" + sentence + "\n")
            self.assertTrue(wait_until(lambda: sentence in self.daemon_log(), timeout=10), "the text never reached the daemon")
            self.assertIsNone(bridge.process.poll())

    def spawn_wrapper(self, own_logs=False):
        """The daemon's own program, pointed at the test's configuration, given the
        arguments the bridge adds; it leaves a daemon running in the background. With
        `own_logs`, each daemon it starts logs in a folder of its own under the logs
        folder, so that a daemon winding down and the next one never share a file."""
        wrapper = self.path("speech-dispatcher")
        config = self.daemon_command[self.daemon_command.index("-C") + 1]
        logs = ""
        if own_logs:
            logs = ' -L "$folder"'
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\n")
            if own_logs:
                f.write('folder=\'%s\'/$(date +%%s%%N)\nmkdir -p "$folder"\n' % self.logs)
            f.write('exec speech-dispatcher -t 0 -C \'%s\'%s "$@"\n' % (config, logs))
        os.chmod(wrapper, 0o755)
        self.addCleanup(self.stop_spawned_daemon)
        return wrapper

    def test_short_lines_after_a_long_one_are_all_spoken(self):
        self.start_daemon()
        with self.greeted_bridge() as bridge:
            time.sleep(0.5)
            # Nearly 1 MiB of words, and as much text broken by CRs, which the daemon
            # takes longest over; each followed by short lines, 4 a second.
            long_lines = [("palabra " * 131000)[:1048000], ("x\r" * 524000)]
            count = 0
            for long_line in long_lines:
                self.append("ta-speech.log", "a\t1\t" + long_line + "\n")
                for _ in range(12):
                    self.append("ta-speech.log", "a\t0\tcorta %d\n" % count)
                    count += 1
                    time.sleep(0.25)
            expected = ["corta %d" % i for i in range(count)]
            self.assertTrue(wait_until(lambda: all(m in self.daemon_log() for m in expected), timeout=30),
                            [m for m in expected if m not in self.daemon_log()])
            self.assertTrue(bridge.no_line_for(0.5))
            self.assertIsNone(bridge.process.poll())

    def test_a_daemon_killed_mid_stream_costs_at_most_one_line_and_is_started_again(self):
        daemon = self.start_daemon()
        with self.greeted_bridge(SPEECHD_CMD=self.spawn_wrapper()) as bridge:
            time.sleep(0.5)
            old_log = ""
            for i in range(32):
                if i == 8:
                    children = process_children(daemon.pid)
                    daemon.kill()
                    daemon.wait(timeout=10)
                    for pid in children:
                        kill_quietly(pid)
                    old_log = self.daemon_log()
                    os.remove(os.path.join(self.logs, "speech-dispatcher.log"))
                self.append("ta-speech.log", "a\t0\tcorta %d\n" % i)
                time.sleep(0.25)
            expected = ["corta %d" % i for i in range(32)]
            self.assertTrue(wait_until(lambda: "corta 31" in self.daemon_log(), timeout=15), "the new daemon got nothing")
            time.sleep(1)
            received = old_log + self.daemon_log()
            missing = [m for m in expected if not re.search(r"\b%s\b" % m, received)]
            print("\nlines lost to the restart: %s" % (missing or "none"), file=sys.stderr)
            self.assertLessEqual(len(missing), 1, missing)
            self.assertTrue(os.path.exists(os.path.join(self.runtime, "speech-dispatcher", "pid",
                                                        "speech-dispatcher.pid")), "the daemon was not started again")
            # The restart is no change of reader.
            self.assertTrue(bridge.no_line_for(0.5))
            self.assertIsNone(bridge.process.poll())

    def test_another_client_at_priority_message_is_not_cut_by_the_bridges_lines(self):
        self.start_daemon()
        with self.greeted_bridge() as bridge:
            time.sleep(3)  # the greeting said
            # A screen reader's client: priority message, and told when its speech ends
            # or is cut.
            other = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            other.settimeout(10)
            other.connect(self.socket)
            self.addCleanup(other.close)
            replies = SsipReader(other)
            for command in ['SET SELF CLIENT_NAME "test:reader:main"', "SET SELF PRIORITY message",
                            "SET SELF NOTIFICATION ALL on", "SPEAK"]:
                other.sendall(command.encode() + b"\r\n")
                replies.reply()
            other.sendall(("Un lector de pantalla dice una frase bastante larga, sin prisa, " * 3).encode()
                          + b"\r\n.\r\n")
            self.assertTrue(replies.reply().startswith("225"))
            self.assertTrue(replies.wait_event("701"), "the other client's speech never began")
            for i in range(3):
                self.append("ta-speech.log", "a\t0\torden %d\n" % i)
            end = replies.wait_event(("702", "703"), timeout=30)
            self.assertEqual(end, "702", "the other client's speech was cut")
            self.assertTrue(wait_until(lambda: "orden 2" in self.daemon_log(), timeout=10), "the bridge's lines got lost")
            text = self.daemon_log()
            self.assertLess(text.index("orden 0"), text.index("orden 1"))
            self.assertLess(text.index("orden 1"), text.index("orden 2"))
            self.assertIsNone(bridge.process.poll())

    def all_daemon_logs(self):
        """What every daemon of the test logged, in the logs folder and below it."""
        text = ""
        for name in sorted(glob.glob(os.path.join(self.logs, "**", "speech-dispatcher.log"), recursive=True)):
            with open(name, "rb") as f:
                text += f.read().decode("utf-8", "replace")
        return text

    def daemons(self):
        """The process numbers of the daemons running with the test's configuration
        (not their speech modules)."""
        config = self.daemon_command[self.daemon_command.index("-C") + 1]
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    words = f.read().split(b"\0")
                with open("/proc/%s/stat" % entry) as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            if state != "Z" and words and words[0].endswith(b"speech-dispatcher") and config.encode() in words:
                found.append(int(entry))
        return found

    def daemon_listens(self):
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.connect(self.socket)
            return True
        except OSError:
            return False
        finally:
            probe.close()

    def kill_daemons_at_the_end(self):
        def kill_all():
            for pid in self.daemons():
                for child in process_children(pid):
                    kill_quietly(child)
                kill_quietly(pid)
        self.addCleanup(kill_all)

    def recording(self):
        """Records the null sink's monitor from now on; the function it returns stops
        and gives the seconds recorded and their RMS level."""
        path = self.path("monitor-%d.raw" % time.monotonic_ns())
        out = open(path, "wb")
        recorder = subprocess.Popen(["parec", "-d", "ta_null.monitor", "--format=s16le", "--channels=1",
                                     "--rate=%d" % self.RATE, "--latency-msec=20"],
                                    stdout=out, stderr=subprocess.DEVNULL, env=self.env)
        self.addCleanup(stop_process, recorder)
        self.addCleanup(out.close)

        def stop():
            stop_process(recorder)
            out.close()
            with open(path, "rb") as f:
                samples = array.array("h", f.read())
            return len(samples) / self.RATE, rms(samples)
        return stop

    def test_ctrl_c_of_the_bridge_that_started_the_daemon_leaves_the_daemon_its_voice(self):
        import pty

        log = self.path("ta-speech.log")
        open(log, "wb").close()
        self.kill_daemons_at_the_end()
        bridge_env = {"XDG_RUNTIME_DIR": self.runtime, "SPEECHD_ADDRESS": "unix_socket:" + self.socket,
                      "SPEECHD_CMD": self.spawn_wrapper()}
        command, env = bridge_command([log], bridge_env)
        # The bridge in a terminal of its own, leading its process group there, as a
        # shell's foreground job.
        pid, master = pty.fork()
        if pid == 0:
            os.chdir(self.dir)
            os.execve(command[0], command, env)
        self.addCleanup(os.close, master)
        self.addCleanup(kill_quietly, pid)
        greeting = "Puente de voz de Tarvik Vodura iniciado."
        output = b""
        deadline = time.monotonic() + 20
        while greeting not in self.daemon_log() and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    output += os.read(master, 65536)
                except OSError:
                    break
        self.assertIn(greeting, self.daemon_log(), output)
        time.sleep(2)  # the greeting said
        # Ctrl+C: the terminal sends SIGINT to its foreground process group.
        os.killpg(pid, signal.SIGINT)
        self.assertTrue(wait_until(lambda: os.waitpid(pid, os.WNOHANG)[0] == pid, timeout=10), "the bridge lives on")
        self.assertTrue(self.daemons(), "the daemon went with the bridge")

        # A new bridge, at once: its greeting and its lines are heard.
        stop = self.recording()
        with Bridge([log], env=bridge_env) as bridge:
            self.assertEqual(bridge.read_lines(3), startup_lines(log, reader="Speech Dispatcher"))
            self.assertTrue(wait_until(lambda: self.daemon_log().count(greeting) >= 2, timeout=10), "no greeting")
            time.sleep(3)
            seconds, level = stop()
            print("\nthe second greeting: %.1f s recorded, RMS %.0f" % (seconds, level), file=sys.stderr)
            self.assertGreater(level, 100.0, "the second bridge's greeting was not heard")
            stop = self.recording()
            sentence = "Y la voz sigue ahí."
            self.append("ta-speech.log", "a\t1\t" + sentence + "\n")
            self.assertTrue(wait_until(lambda: sentence in self.daemon_log(), timeout=10), "the line never reached it")
            time.sleep(3)
            seconds, level = stop()
            self.assertGreater(level, 100.0, "the line was not heard")
            self.assertTrue(bridge.no_line_for(0.5))
            self.assertIsNone(bridge.process.poll())

    def test_a_daemon_stopped_every_two_seconds_costs_at_most_the_line_being_said(self):
        # As a service manager stops or restarts it: SIGTERM, and the daemon winds down.
        # The bridge starts the next one; every daemon logs in a folder of its own.
        self.start_daemon()
        self.kill_daemons_at_the_end()
        with self.greeted_bridge(SPEECHD_CMD=self.spawn_wrapper(own_logs=True)) as bridge:
            time.sleep(0.5)
            stops = 0
            started = time.monotonic()
            count = 48
            for i in range(count):
                if i > 0 and i % 8 == 0:
                    # A service manager stops a daemon that runs: on a loaded machine the
                    # one the bridge started may take longer than 2 s to listen, and is
                    # waited for (a while at most) before it is stopped. Stopping one that
                    # is still starting is the stand-in tests' case.
                    wait_until(self.daemon_listens, timeout=3)
                    for pid in self.daemons():
                        os.kill(pid, signal.SIGTERM)
                    stops += 1
                self.append("ta-speech.log", "a\t0\tcorta %d\n" % i)
                time.sleep(max(0, started + (i + 1) * 0.25 - time.monotonic()))
            expected = ["corta %d" % i for i in range(count)]
            last = "corta %d" % (count - 1)
            # Never half a minute of silence: the last line comes within a few seconds.
            self.assertTrue(wait_until(lambda: re.search(r"\b%s\b" % last, self.all_daemon_logs()), timeout=10),
                            "the last line never reached a daemon")
            time.sleep(1)
            received = self.all_daemon_logs()
            missing = [m for m in expected if not re.search(r"\b%s\b" % m, received)]
            print("\nlines lost to %d stops: %s" % (stops, missing or "none"), file=sys.stderr)
            self.assertLessEqual(len(missing), stops, missing)
            # A restart is no change of reader.
            self.assertTrue(bridge.no_line_for(0.5))
            self.assertIsNone(bridge.process.poll())

    def test_a_daemon_that_loses_its_voice_is_told_on_the_console_once(self):
        daemon = self.start_daemon()
        self.kill_daemons_at_the_end()
        with self.greeted_bridge() as bridge:
            time.sleep(2)
            # Its speech module dies: the daemon takes messages and says none.
            for pid in process_children(daemon.pid):
                kill_quietly(pid)
            time.sleep(0.5)
            written = time.monotonic()
            self.append("ta-speech.log", "a\t0\tnadie me oye\n")
            line = bridge.read_line(timeout=8)
            took = time.monotonic() - written
            self.assertEqual(line, PREFIX + "Speech Dispatcher sin voz; ciérrelo: killall speech-dispatcher")
            self.assertLess(took, 5.0)
            self.assertEqual(bridge.read_line(timeout=5), PREFIX + "Cambio de lector: Speech Dispatcher -> ninguno")
            # Said once: the checks that follow find it still without a voice and say nothing.
            self.append("ta-speech.log", "a\t0\totra\n")
            self.assertTrue(bridge.no_line_for(8))
            self.assertIsNone(bridge.process.poll())

    def stop_spawned_daemon(self):
        """Ends the daemon the bridge started, by the id in its pid file."""
        try:
            with open(os.path.join(self.runtime, "speech-dispatcher", "pid", "speech-dispatcher.pid")) as f:
                pid = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            return
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        if not wait_until(lambda: not os.path.exists("/proc/%d" % pid), timeout=10):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


if __name__ == "__main__":
    unittest.main()
