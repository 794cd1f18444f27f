"""What real terminals answer and send, replayed in tmux: a light background reported through
OSC 11, keys in xterm's modified-keys form, the alternate-scroll mode report, Ctrl+C on the
agent's dialogs, an armed quit, and the help overlay's later keys."""

import os
import time
import unittest

from surface import Surface

READY = '{"t":"ready","v":1,"route":"test/route","session":"s-1","mode":"agent"}\n'
LIGHT = b"\x1b]11;rgb:ffff/ffff/ffff\x1b\\"
CANVAS_BG = "48;2;19;22;29"


def pane_output(s):
    """Starts recording what the surface writes to its terminal; returns a reader."""
    path = os.path.join(s.dir, "pane-output")
    s.tmux.tmux("pipe-pane", "-O", "-t", "0", "cat >> '%s'" % path)

    def read():
        try:
            with open(path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    return read


def wait_bytes(read, needle, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if needle in read():
            return
        time.sleep(0.05)
    raise AssertionError("%r never written" % needle)


class LightBackground(unittest.TestCase):
    def test_light_reply_paints_the_sheet_dark(self):
        with Surface(scenario="wait hello\n" + READY) as s:
            s.wait_for("test/route")
            self.assertNotIn(CANVAS_BG, s.tmux.capture(escapes=True))  # no answer yet: as before
            s.tmux.send_raw(LIGHT)
            screen = s.tmux.wait_until(lambda _: CANVAS_BG in s.tmux.capture(escapes=True), what="painted")
            painted = s.tmux.capture(escapes=True)
            # The body rows (not only the bars) carry the canvas, and the text is still there.
            body = painted.splitlines()[2:-2]
            self.assertTrue(any(CANVAS_BG in line for line in body), painted)
            self.assertIn("test/route", screen)

    def test_terminal_setting_keeps_the_terminals_background(self):
        with Surface(scenario="wait hello\n" + READY, env={"KORVANE_BACKGROUND": "terminal"}) as s:
            s.wait_for("test/route")
            s.tmux.send_raw(LIGHT)
            s.type("x")
            s.wait_for("x")
            time.sleep(0.3)
            self.assertNotIn(CANVAS_BG, s.tmux.capture(escapes=True))

    def test_paint_setting_paints_at_once_in_256_colours(self):
        env = {"COLORTERM": "", "KORVANE_BACKGROUND": "paint"}
        with Surface(scenario="wait hello\n" + READY, env=env) as s:
            s.wait_for("test/route")
            self.assertIn("\x1b[48;5;234m", s.tmux.capture(escapes=True))


class ModifiedKeys(unittest.TestCase):
    def test_shift_and_alt_enter_insert_a_line_and_modes_reset_on_exit(self):
        with Surface(scenario="wait hello\n" + READY) as s:
            read = pane_output(s)
            s.wait_for("test/route")
            s.type("one")
            s.tmux.send_raw(b"\x1b[27;2;13~")  # xterm's Shift+Enter with modifyOtherKeys 2
            s.type("two")
            s.tmux.send_raw(b"\x1b[27;3;13~")  # Alt+Enter
            s.type("three")
            screen = s.wait_for("three")
            lines = screen.splitlines()
            self.assertTrue(any("one" in l for l in lines) and any("two" in l and "one" not in l for l in lines),
                            screen)
            self.assertNotIn("prompt", [f.get("t") for f in s.received()])
            # The mode report says the terminal has alternate scroll on: F2 turns it off, and
            # taking the mouse back turns it on again.
            s.tmux.send_raw(b"\x1b[?1007;1$y")
            s.keys("F2")
            wait_bytes(read, b"\x1b[?1007l")
            s.keys("F2")
            wait_bytes(read, b"\x1b[?1007h")
            s.keys("C-c")  # clears the prompt
            s.keys("C-c")  # leaves
            # Leaving resets the modified keys and gives alternate scroll back.
            wait_bytes(read, b"\x1b[>4m")
            data = read()
            self.assertIn(b"\x1b[?1007h", data[data.rfind(b"\x1b[?1002h"):])


class DialogsAndQuit(unittest.TestCase):
    def test_ctrl_c_denies_the_approval_and_an_armed_quit_stays_said(self):
        scenario = ("wait hello\n" + READY +
                    "wait prompt\n"
                    '{"t":"turn_start","v":1}\n'
                    '{"t":"approval_request","v":1,"id":"a1","name":"shell","params":{"command":"make"}}\n'
                    "wait approval_reply\n"
                    '{"t":"turn_end","v":1,"turns":1}\n'
                    '{"t":"turn_start","v":1}\n'
                    "sleep 30000\n")
        with Surface(scenario=scenario) as s:
            s.wait_for("test/route")
            s.type("go")
            s.keys("Enter")
            s.wait_for("APPROVE TOOL")
            s.keys("C-c")
            frames = s.wait_kind("approval_reply")
            self.assertFalse(next(f for f in frames if f.get("t") == "approval_reply")["approved"])
            s.wait_gone("APPROVE TOOL")
            s.wait_for("turns 1")
            s.wait_for("WORKING")
            s.keys("C-c")  # the second turn runs: arms the quit
            s.wait_for("Ctrl+C again leaves")
            self.assertIn("Ctrl+C again leaves", s.screen())


class HelpKeys(unittest.TestCase):
    def test_help_lists_f2_and_ctrl_g(self):
        with Surface(scenario="wait hello\n" + READY) as s:
            s.wait_for("test/route")
            s.type("?")
            # tmux takes a frame from the pty in pieces, so the title can show before the rows
            # under it: wait for the rows themselves rather than read the screen at the title.
            s.tmux.wait_until(lambda screen: "COMMANDS & KEYS" in screen and "F2" in screen
                              and "Ctrl+G      edit the prompt in $EDITOR" in screen,
                              what="the help overlay with F2 and Ctrl+G")


if __name__ == "__main__":
    unittest.main()
