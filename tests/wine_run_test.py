"""cmake/wine-run.sh, through which ctest runs every Windows test program, against a
fake wine: a program that Wine could not start runs again, a program that ran and
failed fails at once, and what a program prints and its status come through unchanged.

Each run of the fake wine plays the next line of a plan (the last line again once the
plan is used up) as shell commands.
"""

import os
import select
import shutil
import subprocess
import tempfile
import unittest

WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake", "wine-run.sh")

FAKE_WINE = """#!/bin/sh
count=$(cat "$TA_FAKE_WINE_PLAN.runs" 2>/dev/null || echo 0)
count=$((count + 1))
echo $count >"$TA_FAKE_WINE_PLAN.runs"
step=$(sed -n "${count}p" "$TA_FAKE_WINE_PLAN")
[ -n "$step" ] || step=$(tail -n 1 "$TA_FAKE_WINE_PLAN")
eval "$step"
"""

# What Wine 8 prints when its loader cannot map the program and start.exe cannot start it.
START_EXE = ("printf 'Application could not be started, or no application associated with the specified file.\\n"
             "ShellExecuteEx failed: Internal error.\\r\\n\\n'; exit 1")
START_EXE_TRANSLATED = ("printf 'No se pudo iniciar la aplicacion.\\nShellExecuteEx fallido: Error interno.\\r\\n'"
                        " >&2; exit 1")
NO_KERNEL32 = "echo 'wine: could not load kernel32.dll, status c0000135' >&2; exit 53"
FAILED_TO_START = "echo 'wine: failed to start L\"C:\\\\x.exe\"' >&2; exit 5"
PASSES = "echo 'Running main() from gmock_main.cc'; echo '[  PASSED  ] 1 test.'; exit 0"
FAILS = "echo '[  FAILED  ] Suite.Case'; echo 'x.cpp:3: Failure' >&2; exit 1"
CRASHES = "echo 'wine: Unhandled page fault on read access to 0000000000000000 at address 0000000140001000' >&2; exit 5"
# The wine process itself killed by a segmentation fault as the program ends.
WINE_SEGFAULTS = "echo '[  PASSED  ] 1 test.'; kill -SEGV $$"
PRINTS_THEN_SHELL_EXECUTE = ("printf 'one\\ntwo\\nthree\\nfour\\n'; echo 'ShellExecuteEx failed: Internal error.'; exit 1")


class WineRun(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ta-wine-run-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        wine = os.path.join(bin_dir, "wine")
        with open(wine, "w") as f:
            f.write(FAKE_WINE)
        os.chmod(wine, 0o755)
        self.plan = os.path.join(self.dir, "plan")
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], TA_FAKE_WINE_PLAN=self.plan,
                        WINEPREFIX=os.path.join(self.dir, "prefix"))
        self.program = os.path.join(self.dir, "program.exe")

    def write_plan(self, steps):
        with open(self.plan, "w") as f:
            f.write("".join(step + "\n" for step in steps))

    def runs(self):
        with open(self.plan + ".runs") as f:
            return int(f.read())

    def run_program(self, steps, args=(), merged=True, extra_env=None):
        self.write_plan(steps)
        env = dict(self.env, **(extra_env or {}))
        stderr = subprocess.STDOUT if merged else subprocess.PIPE
        done = subprocess.run([WINE_RUN, self.program] + list(args), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=stderr, env=env, timeout=60)
        return done.returncode, done.stdout.decode(), (done.stderr or b"").decode()

    def test_only_wines_own_start_failure_runs_the_program_again(self):
        cases = [
            # (plan, status, runs, what the output must hold, what it must not)
            ([START_EXE, PASSES], 0, 2, "[  PASSED  ] 1 test.", "Application could not be started"),
            ([START_EXE_TRANSLATED, START_EXE, PASSES], 0, 3, "[  PASSED  ] 1 test.", "ShellExecuteEx fallido"),
            ([NO_KERNEL32, PASSES], 0, 2, "[  PASSED  ] 1 test.", "kernel32"),
            ([FAILED_TO_START, FAILS], 1, 2, "[  FAILED  ] Suite.Case", "failed to start"),
            # Three runs at most; then Wine's message is what the test shows.
            ([START_EXE], 1, 3, "ShellExecuteEx failed: Internal error.", None),
            # Wine's own process died of a segmentation fault: run again; but a fault
            # that Wine caught inside the program is the program's, and final.
            ([WINE_SEGFAULTS, PASSES], 0, 2, "[  PASSED  ] 1 test.", None),
            ([CRASHES.replace("exit 5", "kill -SEGV $$"), PASSES], 139, 1, "Unhandled page fault", "[  PASSED  ]"),
            # The program ran: its failure is final.
            ([FAILS, PASSES], 1, 1, "x.cpp:3: Failure", "[  PASSED  ]"),
            ([CRASHES, PASSES], 5, 1, "Unhandled page fault", "[  PASSED  ]"),
            ([PRINTS_THEN_SHELL_EXECUTE, PASSES], 1, 1, "four", "[  PASSED  ]"),
            # A status of 0 is a success, whatever was printed.
            (["echo 'ShellExecuteEx failed: Internal error.'; exit 0", FAILS], 0, 1, "ShellExecuteEx", None),
            # Nothing printed at all is not Wine saying it could not start the program.
            (["exit 1", PASSES], 1, 1, "", "[  PASSED  ]"),
        ]
        for steps, status, runs, shown, hidden in cases:
            with self.subTest(steps=steps):
                try:
                    os.remove(self.plan + ".runs")
                except FileNotFoundError:
                    pass
                got_status, output, _ = self.run_program(steps)
                self.assertEqual((got_status, self.runs()), (status, runs), output)
                self.assertIn(shown, output)
                if hidden is not None:
                    self.assertNotIn(hidden, output)

    def test_output_status_and_arguments_come_through_unchanged(self):
        step = ('printf "%s|" "$@"; echo; echo to-out; echo to-err >&2; echo again-out; '
                'printf "no line feed"; exit 7')
        status, output, _ = self.run_program([step], args=["a b", "", "c\\d"])
        self.assertEqual(status, 7)
        self.assertEqual(output, self.program + "|a b||c\\d|\nto-out\nto-err\nagain-out\nno line feed")
        status, output, errors = self.run_program([step], args=["x"], merged=False)
        self.assertEqual((status, output, errors),
                         (7, self.program + "|x|\nto-out\nagain-out\nno line feed", "to-err\n"))

    def test_a_run_that_outlasts_the_hold_shows_its_output_as_it_comes(self):
        go = os.path.join(self.dir, "go")
        self.write_plan(["echo first; while [ ! -e %s ]; do sleep 0.05; done; echo second; exit 3" % go])
        process = subprocess.Popen([WINE_RUN, self.program], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, env=dict(self.env, TA_WINE_RUN_HOLD="1"))
        try:
            # The program waits for the test, so "first" can only come while it still runs.
            ready, _, _ = select.select([process.stdout], [], [], 20)
            self.assertTrue(ready, "nothing came out while the program ran")
            self.assertEqual(process.stdout.readline(), b"first\n")
        finally:
            open(go, "w").close()
        try:
            self.assertEqual(process.stdout.read(), b"second\n")
            self.assertEqual(process.wait(timeout=30), 3)
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()
            process.stdout.close()
        self.assertEqual(self.runs(), 1)


if __name__ == "__main__":
    unittest.main()
