"""Runs the real bridge executable, natively or the .exe under Wine, and reads its console.

ctest sets TA_TARGET ("native" or "windows"), TA_BUILD_DIR (the build tree, where the
executable and the test doubles of the screen reader libraries sit) and, for Windows,
WINEPREFIX. Every process a test starts is ended by the test.
"""

import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

TARGET = os.environ.get("TA_TARGET", "native")
BUILD_DIR = os.environ.get("TA_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", TARGET))
WINDOWS = TARGET == "windows"
EXE_NAME = "ta-bridge.exe" if WINDOWS else "ta-bridge"
PREFIX = "[ta-bridge] "
# The version the build gives the program (ctest sets TA_VERSION; by hand, cmake/version.cmake).
VERSION = os.environ.get("TA_VERSION") or re.search(
    r"set\(TA_VERSION ([^)\s]+)\)", open(os.path.join(os.path.dirname(__file__), "..", "..", "cmake", "version.cmake")).read()
).group(1)


# Once Speech Dispatcher is installed, the bridge would start its daemon at the first
# probe and every run would choose it. By default the bridge looks for
# one at a socket that never exists and cannot start one; a test that wants the real
# daemon passes its own SPEECHD_ADDRESS and SPEECHD_CMD.
NO_SPEECH_DISPATCHER = {
    "SPEECHD_ADDRESS": "unix_socket:" + os.path.join(tempfile.gettempdir(), "ta-e2e-no-speechd", "speechd.sock"),
    "SPEECHD_CMD": os.path.join(tempfile.gettempdir(), "ta-e2e-no-speechd", "speech-dispatcher"),
}


def bridge_executable():
    return os.path.join(BUILD_DIR, EXE_NAME)


def native_path(path):
    """A path as the bridge under test spells it: under Wine, the Z: drive maps the Unix root."""
    if WINDOWS:
        return "Z:" + os.path.abspath(path).replace("/", "\\")
    return path


def wine_environment(env):
    env.setdefault("WINEPREFIX", os.path.join(BUILD_DIR, "wineprefix"))
    env["WINEDEBUG"] = "-all"
    # Wine's own SAPI voice would be chosen once NVDA and Tolk fail; a test that wants
    # it sets WINEDLLOVERRIDES itself.
    env.setdefault("WINEDLLOVERRIDES", "sapi=d")
    return env


def bridge_command(args, env=None, executable=None):
    """The command line and environment that start the bridge on this target."""
    full_env = dict(os.environ)
    full_env.update(NO_SPEECH_DISPATCHER)
    full_env.update(env or {})
    command = [executable or bridge_executable()] + list(args)
    if WINDOWS:
        wine_environment(full_env)
        command = ["wine"] + command
    return command, full_env


# How many times a bridge is started under Wine when Wine itself could not start it.
WINE_START_TRIES = 3


def wine_could_not_start(first_line, process):
    """True when the first line is start.exe saying that Wine could not start the program
    (or nothing came), and the process has ended with a failure."""
    if first_line is not None and "ShellExecuteEx" not in first_line and "could not be started" not in first_line:
        return False
    try:
        return process.wait(timeout=10) != 0
    except subprocess.TimeoutExpired:
        return False


class Bridge:
    """One running bridge. Use as a context manager; it is killed on exit."""

    def __init__(self, args, env=None, cwd=None, executable=None):
        command, full_env = bridge_command(args, env, executable)
        self._pushed_back = []
        for run in range(1, WINE_START_TRIES + 1):
            self._start(command, full_env, cwd)
            if not WINDOWS or run == WINE_START_TRIES:
                break
            # Wine now and then cannot start a program at all; its start.exe then says so
            # and ends. Only then is the bridge started again: anything else it printed
            # is the bridge's own, and kept for the test.
            try:
                first = self.lines.get(timeout=30)
            except queue.Empty:
                break
            if not wine_could_not_start(first, self.process):
                self._pushed_back.append(first)
                break
            self.stop()

    def _start(self, command, env, cwd):
        self.process = subprocess.Popen(
            command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=cwd
        )
        self.lines = queue.Queue()
        self.raw = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in iter(self.process.stdout.readline, b""):
            self.raw.append(raw)
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self.lines.put(None)

    def read_line(self, timeout=10.0):
        """The next console line without its line feed, or None when the output ended."""
        if self._pushed_back:
            return self._pushed_back.pop(0)
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("no console line within %.1f s" % timeout) from None

    def read_lines(self, count, timeout=10.0):
        return [self.read_line(timeout) for _ in range(count)]

    def no_line_for(self, seconds):
        """True when nothing more is printed for `seconds`."""
        if self._pushed_back:
            return False
        try:
            line = self.lines.get(timeout=seconds)
        except queue.Empty:
            return True
        self.lines.put(line)
        return False

    def wait(self, timeout=10.0):
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=10)
        self._reader.join(timeout=5)
        self.process.stdout.close()
        self.process.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def run_to_end(args, env=None, timeout=30.0):
    """Runs the bridge until it exits (only the usage text does that): (status, stdout bytes)."""
    command, full_env = bridge_command(args, env)
    for _ in range(WINE_START_TRIES):
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, env=full_env, timeout=timeout)
        # Wine's own failure to start the program is not the bridge's: it runs again.
        if not (WINDOWS and done.returncode != 0 and b"ShellExecuteEx" in done.stdout):
            break
    return done.returncode, done.stdout


def startup_lines(log_path, braille=False, reader="ninguno"):
    lines = [
        PREFIX + "Puente de voz de Tarvik Vodura %s." % VERSION,
        PREFIX + "Vigilando: " + log_path,
    ]
    if braille:
        lines.append(PREFIX + "Salida braille activada (solo con NVDA).")
    lines.append(PREFIX + "Lector activo: " + reader)
    return lines


def bridge_children(pid):
    """(pid, state) of the processes whose parent is `pid`, from /proc."""
    children = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            children.append((int(entry), fields[0]))
    return children


def recorded_calls(path):
    """The calls a double recorded at `path` so far (a timestamp, a tab and the call on
    each line), without their timestamps. A long call may be caught half written: only
    whole lines count."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    whole = data[: data.rfind(b"\n") + 1].decode("utf-8")
    return [line.split("\t", 1)[1] for line in whole.split("\n") if line]


def wait_until(predicate, timeout=10.0, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class BridgeTestCase(unittest.TestCase):
    """A test with its own temporary folder, removed afterwards."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ta-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def private_runtime(self):
        """The environment of a session with a private runtime folder, where the bridge's
        locks live on Linux; nothing on Windows."""
        if WINDOWS:
            return {}
        runtime = self.path("run")
        os.mkdir(runtime, 0o700)
        return {"XDG_RUNTIME_DIR": runtime}

    def missing_documents(self):
        """A user's Documents folder that is not there yet, as (its path, the environment
        that gives it to the bridge, the default log's path as the bridge prints it): on
        Windows the Wine user's own, moved aside for the test; on Linux one in a home
        folder of the test's."""
        if WINDOWS:
            users = os.path.join(os.environ.get("WINEPREFIX", os.path.join(BUILD_DIR, "wineprefix")), "drive_c", "users")
            user = [name for name in os.listdir(users) if name != "Public"][0]
            documents = os.path.join(users, user, "Documents")
            aside = self.path("documents-aside")
            os.rename(documents, aside)
            self.addCleanup(os.rename, aside, documents)
            self.addCleanup(shutil.rmtree, documents, True)
            return documents, {}, "C:\\users\\%s\\Documents\\Tarvik\\ta-speech.log" % user
        home = self.path("home")
        os.makedirs(home)
        documents = os.path.join(home, "Documents")
        return documents, {"HOME": home, "XDG_CONFIG_HOME": ""}, os.path.join(documents, "Tarvik", "ta-speech.log")

    def append(self, name, data):
        with open(self.path(name), "ab") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
