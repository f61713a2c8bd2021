"""The real executable: the command line, the start-up lines and which lines it speaks."""

import os
import time
import unittest

from harness import PREFIX, WINDOWS, Bridge, BridgeTestCase, native_path, run_to_end, startup_lines

USAGE = "ta-bridge 1.3.0 \u2014 puente de voz de Tarvik Vodura\nUso: ta-bridge.exe [ruta_del_log] [--braille]\n"


class CommandLine(BridgeTestCase):
    def test_a_help_argument_anywhere_prints_only_the_usage(self):
        for args in (["-h"], ["--help"], ["x.log", "--braille", "-h"], ["-h", "x.log"]):
            with self.subTest(args=args):
                status, out = run_to_end(args)
                self.assertEqual(status, 0)
                self.assertEqual(out, USAGE.encode("utf-8"))

    def test_the_last_path_wins_and_unknown_options_are_paths(self):
        cases = [
            (["a.log", "b.log"], "b.log", False),
            (["--foo"], "--foo", False),
            (["--BRAILLE"], "--BRAILLE", False),
            (["--braille", "x.log"], "x.log", True),
            ([""], "", False),
        ]
        for args, shown, braille in cases:
            with self.subTest(args=args):
                with Bridge(args, cwd=self.dir) as bridge:
                    expected = startup_lines(shown, braille=braille)
                    self.assertEqual(bridge.read_lines(len(expected)), expected)
                    # Byte for byte: UTF-8, LF only, on every platform.
                    self.assertEqual(b"".join(bridge.raw), "".join(l + "\n" for l in expected).encode("utf-8"))

    def test_without_arguments_the_default_log_in_the_documents_folder(self):
        env = {}
        if WINDOWS:
            expected_dir = None  # the prefix's Documents folder, whatever Wine calls it
        else:
            home = self.path("home")
            os.makedirs(os.path.join(home, ".config"))
            with open(os.path.join(home, ".config", "user-dirs.dirs"), "w") as f:
                f.write('XDG_DOCUMENTS_DIR="$HOME/Documentos"\n')
            env = {"HOME": home, "XDG_CONFIG_HOME": ""}
            expected_dir = os.path.join(home, "Documentos")
        with Bridge([], env=env, cwd=self.dir) as bridge:
            lines = bridge.read_lines(3)
        watched = lines[1][len(PREFIX + "Vigilando: "):]
        if WINDOWS:
            self.assertRegex(watched, r"^[A-Z]:\\.*\\Documents\\Tarvik\\ta-speech\.log$")
        else:
            self.assertEqual(watched, os.path.join(expected_dir, "Tarvik", "ta-speech.log"))

    @unittest.skipIf(WINDOWS, "HOME is a Linux setting")
    def test_no_home_means_the_relative_log(self):
        env = dict(os.environ)
        env.pop("HOME", None)
        with Bridge([], env={"HOME": ""}, cwd=self.dir) as bridge:
            self.assertEqual(bridge.read_lines(3), startup_lines("ta-speech.log"))


if __name__ == "__main__":
    unittest.main()
