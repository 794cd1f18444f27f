"""What terminal users expect beyond the key table: copying over SSH (OSC 52), releasing the
mouse for the terminal's own selection, the prompt in $EDITOR, and a nudge when the agent waits
on an unfocused window."""

import os
import time
import unittest

from surface import Surface

READY = '{"t":"ready","v":1,"route":"test/route","session":"s-1","mode":"agent"}\n'

# One short reply to copy.
REPLY_TURN = (
    "wait hello\n" + READY +
    "wait prompt\n"
    '{"t":"turn_start","v":1}\n'
    '{"t":"token","v":1,"text":"copy me: ünïcode and ; semicolons"}\n'
    '{"t":"turn_end","v":1,"turns":1}\n'
)


def write_script(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)


def wait_file(path, timeout=10):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + path)
        time.sleep(0.05)


class Clipboard(unittest.TestCase):
    def test_ssh_session_copies_through_the_terminal(self):
        """Over SSH, Ctrl+Y asks the terminal (OSC 52) before any clipboard program, which would
        write the server's clipboard: tmux (set-clipboard on) gets the reply in a paste buffer,
        and the stand-in "clip" program on PATH is never run."""
        s = Surface(scenario=REPLY_TURN, env={"SSH_CONNECTION": "10.0.0.1 50000 10.0.0.2 22"})
        bindir = os.path.join(s.dir, "bin")
        os.makedirs(bindir)
        ran = os.path.join(s.dir, "clip-ran")
        write_script(os.path.join(bindir, "clip"), 'touch "%s"\ncat >/dev/null\n' % ran)
        s.command = ["env", "PATH=" + bindir + ":" + os.environ.get("PATH", "/usr/bin:/bin")] + s.command
        with s:
            s.tmux.tmux("set-option", "-g", "set-clipboard", "on")
            s.wait_for("test/route")
            s.type("hi")
            s.keys("Enter")
            s.wait_for("turns 1")
            s.keys("C-y")
            s.wait_for("Last reply sent to the terminal's clipboard (OSC 52).")
            deadline = time.monotonic() + 10
            buffer = ""
            while time.monotonic() < deadline:
                try:
                    buffer = s.tmux.tmux("show-buffer")
                except RuntimeError:
                    buffer = ""
                if buffer:
                    break
                time.sleep(0.05)
            self.assertEqual(buffer, "copy me: ünïcode and ; semicolons")
            self.assertFalse(os.path.exists(ran))


class Mouse(unittest.TestCase):
    NOTE = "Mouse released: select text with the terminal · F2 takes it back"

    def test_f2_releases_and_takes_back_the_mouse(self):
        with Surface(scenario="wait hello\n" + READY) as s:
            t = s.tmux
            s.wait_for("test/route")
            t.wait_flag("mouse_any_flag", 1)
            s.keys("F2")
            screen = s.wait_for(self.NOTE)
            self.assertIn(self.NOTE, screen.splitlines()[-1])
            t.wait_flag("mouse_any_flag", 0)
            t.send_raw(b"\x1b[<0;3;3M")  # a click still on its way does nothing
            s.keys("F2")
            s.wait_gone("Mouse released")
            t.wait_flag("mouse_any_flag", 1)

    def test_mouse_off_setting_starts_released_and_fits_80_columns(self):
        with Surface(width=80, height=24, scenario="wait hello\n" + READY, env={"KORVANE_MOUSE": "off"}) as s:
            screen = s.wait_for("Mouse released · F2 takes it back")
            footer = screen.splitlines()[-1]
            self.assertTrue(footer.rstrip().endswith("Mouse released · F2 takes it back"), footer)
            self.assertEqual(s.tmux.flag("mouse_any_flag"), "0")


class Editor(unittest.TestCase):
    def test_ctrl_g_edits_the_prompt_in_the_editor(self):
        """The editor command holds quoted arguments; it gets the composer's text in a private
        file and runs on the normal screen; what it leaves replaces the prompt, nothing is
        sent, and a runtime notice that arrived meanwhile is on screen afterwards."""
        scenario = ("wait hello\n" + READY + "sleep 2000\n"
                    '{"t":"notice","v":1,"level":"info","text":"arrived while editing"}\n')
        s = Surface(scenario=scenario)
        seen = os.path.join(s.dir, "seen.txt")
        editor = os.path.join(s.dir, "fake editor")
        write_script(editor,
                     'printf "FAKE EDITOR [%%s]\\n" "$2"\n'
                     'f=$3\n'
                     'stat -c %%a "$f" > "%s.part"; cat "$f" >> "%s.part"\n'
                     'sleep 4\n'
                     'printf "from the editor\\nsecond line\\n" > "$f"\n'
                     'mv "%s.part" "%s"\n' % (seen, seen, seen, seen))
        s.env["VISUAL"] = "'%s' --marker 'two words'" % editor
        with s:
            s.wait_for("test/route")
            s.type("draft text")
            s.keys("C-g")
            s.wait_for("FAKE EDITOR [two words]")
            self.assertEqual(s.tmux.flag("alternate_on"), "0")
            wait_file(seen)
            with open(seen) as f:
                self.assertEqual(f.read(), "600\ndraft text")
            s.tmux.wait_flag("alternate_on", 1)
            screen = s.wait_for("second line")
            self.assertIn("from the editor", screen)
            self.assertIn("arrived while editing", screen)
            self.assertIn("Prompt taken from the editor. Enter sends it.", screen)
            self.assertNotIn("draft text", screen)
            time.sleep(0.3)
            self.assertEqual([f for f in s.received() if f.get("t") in ("prompt", "command")], [])
            leftovers = [n for n in os.listdir(s.tmux.tmpdir) if n.startswith("korvane-prompt-")]
            self.assertEqual(leftovers, [])

    def test_missing_editor_keeps_the_prompt_and_says_why(self):
        with Surface(scenario="wait hello\n" + READY, env={"VISUAL": "/no/such/editor -w"}) as s:
            s.wait_for("test/route")
            s.type("keep me")
            s.keys("C-g")
            screen = s.wait_for("Prompt unchanged: editor not found: /no/such/editor")
            self.assertIn("keep me", screen)
            s.tmux.wait_flag("alternate_on", 1)


class Nudge(unittest.TestCase):
    def test_unfocused_window_gets_bell_and_notification(self):
        """After a focus-out report, an approval request and the end of a turn that ran 10 s or
        more each ring the bell and send OSC 9, as recorded from the pane's output."""
        scenario = ("wait hello\n" + READY +
                    "wait prompt\n"
                    '{"t":"turn_start","v":1}\n'
                    '{"t":"approval_request","v":1,"id":"a1","name":"apply_\\u001b[31mpatch","timeout":300}\n'
                    "sleep 10500\n"
                    '{"t":"turn_end","v":1,"turns":1}\n')
        with Surface(scenario=scenario) as s:
            out = os.path.join(s.dir, "pane-output")
            s.tmux.tmux("pipe-pane", "-O", "-t", "0", "cat >> '%s'" % out)
            s.wait_for("test/route")
            s.tmux.send_raw(b"\x1b[O")
            s.type("go")
            s.keys("Enter")
            s.wait_for("turns 1", timeout=30)
            deadline = time.monotonic() + 10
            data = b""
            while time.monotonic() < deadline:
                with open(out, "rb") as f:
                    data = f.read()
                if b"turn finished" in data:
                    break
                time.sleep(0.05)
            self.assertIn(b"\x07\x1b]9;korvane: approve apply_patch?\x07", data)
            self.assertIn(b"\x07\x1b]9;korvane: turn finished\x07", data)


if __name__ == "__main__":
    unittest.main()
