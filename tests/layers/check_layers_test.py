"""The layer checker against small trees of its own: what it lets through, what it stops."""

import os
import tempfile
import unittest

import check_layers


class CheckLayersTest(unittest.TestCase):
    def faults(self, files):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            return check_layers.faults_in(root)

    def test_includes_that_keep_to_the_layers(self):
        cases = [
            ("main/main.cpp", '#include "bridge/opener.h"\n#include "speech/selection.h"\n'),
            ("bridge/line_protocol.h", '#include "speech/speech_output.h"\n#include "platform/platform.h"\n'),
            ("speech/tolk_output.cpp", '#include "platform/abi.h"\n#include "text/utf8.h"\n#include <windows.h>\n'),
            ("platform/platform_posix.cpp", '#include "platform/launch.h"\n#include "text/utf8.h"\n'),
            ("text/utf8.cpp", '#include "text/utf8_grammar.h"\n#include "utf8.h"\n'),
        ]
        for path, text in cases:
            with self.subTest(path):
                self.assertEqual(self.faults({path: text}), [])

    def test_includes_out_of_their_layer(self):
        cases = [
            ("platform/launch_windows.cpp", '#include "bridge/start_command_line.h"\n', "bridge is above platform"),
            ("platform/platform_windows.cpp", '#  include "speech/wide_text.h"\n', "speech is above platform"),
            ("speech/selection.cpp", '#include "bridge/opener.h"\n', "bridge is above speech"),
            ("text/utf16.cpp", '#include "platform/platform.h"\n', "platform is above text"),
            ("bridge/opener.cpp", '#include "main/bridge.h"\n', "main is above bridge"),
            ("bridge/opener.cpp", '#include "speech/wide_text.h"\n', "bridge takes from speech only"),
            ("speech/nvda_output.cpp", '#include "platform/launch.h"\n', "private to platform"),
            ("main/bridge.cpp", '#include "text/utf8_grammar.h"\n', "private to text"),
            ("bridge/opener.cpp", '#include "fakes/fake_platform.h"\n', "in no layer"),
            ("stray.cpp", '#include "text/utf8.h"\n', "outside the layers"),
        ]
        for path, text, reason in cases:
            with self.subTest(path=path, text=text):
                faults = self.faults({path: "// a unit\n" + text})
                self.assertEqual(len(faults), 1, faults)
                self.assertTrue(faults[0].startswith(path + ":2: "), faults[0])
                self.assertIn(reason, faults[0])

    def test_the_program_fails_on_a_fault_and_passes_a_clean_tree(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "speech"))
            unit = os.path.join(root, "speech", "selection.cpp")
            with open(unit, "w") as f:
                f.write('#include "speech/selection.h"\n')
            self.assertEqual(check_layers.main(["check_layers.py", root]), 0)
            with open(unit, "a") as f:
                f.write('#include "main/bridge.h"\n')
            self.assertEqual(check_layers.main(["check_layers.py", root]), 1)


if __name__ == "__main__":
    unittest.main()
