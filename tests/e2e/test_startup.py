"""The real executable: the command line, the start-up lines and which lines it speaks."""

import os
import time
import unittest

from harness import PREFIX, VERSION, WINDOWS, Bridge, BridgeTestCase, native_path, run_to_end, startup_lines

# Each platform names the program as its user types it.
USAGE = "ta-bridge %s \u2014 puente de voz de Tarvik Vodura\nUso: %s [ruta_del_log] [--braille]\n" % (
    VERSION, "ta-bridge.exe" if WINDOWS else "ta-bridge"
)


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

    def test_a_documents_folder_that_appears_after_start_up_is_followed(self):
        # A network share, OneDrive or a USB drive may bring the folder only later.
        documents, env, _ = self.missing_documents()
        with Bridge([], env=env, cwd=self.dir) as bridge:
            lines = bridge.read_lines(3)
            self.assertTrue(lines[1].endswith("Documents" + ("\\" if WINDOWS else "/") + "Tarvik"
                                              + ("\\" if WINDOWS else "/") + "ta-speech.log"), lines[1])
            self.assertTrue(bridge.no_line_for(0.3))
            os.makedirs(os.path.join(documents, "Tarvik"))
            with open(os.path.join(documents, "Tarvik", "ta-speech.log"), "wb") as f:
                f.write(b"@open\tya esta\n")
            self.assertEqual(bridge.read_line(), PREFIX + "@open: documento desconocido 'ya esta'")

    @unittest.skipIf(WINDOWS, "HOME is a Linux setting")
    def test_no_home_means_the_relative_log(self):
        env = dict(os.environ)
        env.pop("HOME", None)
        with Bridge([], env={"HOME": ""}, cwd=self.dir) as bridge:
            self.assertEqual(bridge.read_lines(3), startup_lines("ta-speech.log"))


class Following(BridgeTestCase):
    """The silent output speaks nothing, so speech is observed through @open's console lines:
    an unknown key is echoed back, which shows exactly which lines were dispatched."""

    def start(self, log):
        bridge = Bridge([native_path(log)], cwd=self.dir)
        self.addCleanup(bridge.stop)
        self.assertEqual(bridge.read_lines(3), startup_lines(native_path(log)))
        return bridge

    def expect_echo(self, bridge, key):
        self.assertEqual(bridge.read_line(), PREFIX + "@open: documento desconocido '%s'" % key)

    def test_text_already_in_the_log_is_never_dispatched(self):
        log = self.path("game.log")
        self.append("game.log", "@open\told\nbegun ")
        bridge = self.start(log)
        # Only the bytes after the start-up size form the line: "@open<TAB>late".
        self.append("game.log", "@open\tlate\n@open\tnew\n")
        self.expect_echo(bridge, "late")
        self.expect_echo(bridge, "new")
        self.assertTrue(bridge.no_line_for(0.3))

    def test_a_log_created_after_start_up_is_read_from_its_first_byte(self):
        log = self.path("later.log")
        bridge = self.start(log)
        self.append("later.log", "@open\tuno\r\n\n@open\tdos\n@open\ttr")
        self.expect_echo(bridge, "uno")
        self.expect_echo(bridge, "dos")
        self.assertTrue(bridge.no_line_for(0.3))
        self.append("later.log", "es\n")
        self.expect_echo(bridge, "tres")

    def test_truncation_and_recreation(self):
        log = self.path("game.log")
        self.append("game.log", "")
        bridge = self.start(log)
        self.append("game.log", "@open\tprimera linea larga\n")
        self.expect_echo(bridge, "primera linea larga")
        with open(log, "wb") as f:
            f.write(b"@open\tcorta\n")
        self.expect_echo(bridge, "corta")
        os.remove(log)
        time.sleep(0.2)
        self.append("game.log", "@open\tok\n")  # shorter than what was read: from the start
        self.expect_echo(bridge, "ok")

    def test_a_writer_that_writes_the_moment_the_reader_is_named_loses_nothing(self):
        # The start-up size is taken before the first start-up line, so a writer that
        # waits for any of them may write at once.
        for run in range(20):
            with self.subTest(run=run):
                log = self.path("race-%d.log" % run)
                self.append(os.path.basename(log), "@open\tantes\n")
                with Bridge([native_path(log)], cwd=self.dir) as bridge:
                    line = ""
                    while not line.startswith(PREFIX + "Lector activo: "):
                        line = bridge.read_line(30)
                        self.assertIsNotNone(line)
                    self.append(os.path.basename(log), "@open\tprimera %d\n" % run)
                    self.expect_echo(bridge, "primera %d" % run)

    def test_a_character_written_in_two_pieces_arrives_whole(self):
        log = self.path("game.log")
        self.append("game.log", "")
        bridge = self.start(log)
        self.append("game.log", b"@open\tcaf\xc3")
        time.sleep(0.2)
        self.append("game.log", b"\xa9\n")
        self.expect_echo(bridge, "caf\u00e9")


if __name__ == "__main__":
    unittest.main()
