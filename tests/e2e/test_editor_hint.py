"""Ctrl+G with an editor that leaves something other than a file behind, right after the
runtime's "Ready." hint: the footer says why the prompt is unchanged, not the older hint."""

import os
import unittest

from surface import Surface

READY = '{"t":"ready","v":1,"route":"test/route","session":"s-1","mode":"agent"}\n'


class EditorHintAfterReady(unittest.TestCase):
    def test_the_footer_says_why_at_once(self):
        cases = [
            ("a FIFO", 'rm -f "$1"; mkfifo "$1"\n',
             "Prompt unchanged: the editor left something other than a file"),
            ("a link", 'rm -f "$1"; ln -s /etc/hostname "$1"\n',
             "Prompt unchanged: the editor left a link in place of the prompt file"),
        ]
        for name, body, want in cases:
            with self.subTest(name):
                s = Surface(scenario="wait hello\n" + READY)
                editor = os.path.join(s.dir, "editor")
                with open(editor, "w") as f:
                    f.write("#!/bin/sh\n" + body)
                os.chmod(editor, 0o755)
                s.env["EDITOR"] = editor
                s.env.pop("VISUAL", None)
                with s:
                    s.tmux.wait_until(lambda sc: "Ready. Describe the outcome" in sc.splitlines()[-1],
                                      what="the Ready. hint in the footer")
                    s.type("keep me")
                    s.keys("C-g")
                    # Within the older hint's five seconds: the footer row is drawn again.
                    screen = s.tmux.wait_until(lambda sc: want in sc.splitlines()[-1], timeout=4,
                                               what="the editor's hint in the footer")
                    self.assertNotIn("Ready. Describe the outcome", screen.splitlines()[-1])
                    self.assertIn("keep me", screen)
                    self.assertEqual(s.tmux.flag("alternate_on"), "1")


if __name__ == "__main__":
    unittest.main()
