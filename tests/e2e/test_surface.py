"""The surface end to end: first screen, a whole turn, keys, quitting and geometry."""

import json
import os
import time
import unicodedata
import unittest

from surface import Surface

READY = '{"t":"ready","v":1,"route":"test/route","session":"s-1","mode":"agent"}\n'

# A turn that streams slowly enough to be watched, then ends.
SLOW_TURN = (
    "wait hello\n" + READY +
    "wait prompt\n"
    '{"t":"turn_start","v":1}\n'
    '{"t":"token","v":1,"text":"Working on "}\n'
    "sleep 1500\n"
    '{"t":"token","v":1,"text":"it now."}\n'
    '{"t":"turn_end","v":1,"turns":1,"input_tokens":10,"output_tokens":4}\n'
)

# A turn that only ends when cancelled.
ENDLESS_TURN = (
    "wait hello\n" + READY +
    "wait prompt\n"
    '{"t":"turn_start","v":1}\n'
    '{"t":"token","v":1,"text":"Thinking hard"}\n'
    "wait cancel\n"
    '{"t":"turn_end","v":1,"turns":1,"cancelled":true}\n'
)


class FirstScreen(unittest.TestCase):
    def test_wide_first_screen(self):
        with Surface(scenario="wait hello\n" + READY) as s:
            screen = s.wait_for("test/route")
            first = screen.splitlines()[0]
            self.assertIn("● ready", first)
            self.assertIn("⚡ KoRVANE", first)
            self.assertIn("s-1", first)
            self.assertIn("test/route", first)
            self.assertIn("▸ WORKSPACE", screen)     # dashboard and sidebar
            self.assertIn("▸ QUICK START", screen)
            self.assertIn("▸ MODEL", screen)         # sidebar only
            s.wait_for("[?] help")                  # the key hint, once the start-up hint has gone
            self.assertIn("READY", s.screen().splitlines()[-1])

    def test_width_93_and_94(self):
        for width, sidebar in ((93, False), (94, True)):
            with self.subTest(width=width):
                with Surface(width=width, height=30, scenario="wait hello\n" + READY) as s:
                    screen = s.wait_for("● ready")
                    self.assertEqual("▸ MODEL" in screen, sidebar)
                    lines = screen.splitlines()
                    # The rail takes one row when wide and two when narrow; then the body box.
                    body_row = 2 if sidebar else 3
                    self.assertTrue(lines[body_row].startswith("┌"), screen)
                    mode = "Alt+Enter=newline" in screen
                    self.assertEqual(mode, sidebar)

    def test_too_small_and_back(self):
        with Surface(width=80, height=24, scenario="wait hello\n" + READY) as s:
            s.wait_for("● ready")
            s.tmux.resize(23, 10)
            screen = s.wait_for("This terminal is")
            self.assertIn("now  23 x 10", screen)
            self.assertIn("need 24 x 10", screen)
            s.tmux.resize(80, 24)
            s.wait_for("● ready")
            s.wait_for("▸ WORKSPACE")


class Turns(unittest.TestCase):
    def test_prompt_streams_and_ends(self):
        with Surface(scenario=SLOW_TURN) as s:
            s.wait_for("● ready")
            s.type("fix the parser")
            s.keys("Enter")
            screen = s.wait_for("…streaming")
            self.assertIn("fix the parser", screen)
            s.wait_gone("…streaming", timeout=10)
            s.wait_for("Working on it now.")
            frames = s.received_lines()
            self.assertEqual(frames[0].split('"t":')[1][:7], '"hello"')
            self.assertIn('{"t":"prompt","text":"fix the parser","v":1}', frames)
            self.assertLess(frames.index('{"t":"prompt","text":"fix the parser","v":1}'), len(frames))

    def test_history_focus_and_cancel(self):
        with Surface(scenario=ENDLESS_TURN) as s:
            s.wait_for("● ready")
            s.type("first prompt")
            s.keys("Enter")
            s.wait_for("Thinking hard")
            s.keys("C-x")
            s.wait_kind("cancel")
            s.wait_for("READY")
            # History: Up brings the prompt back, Down restores the draft.
            s.type("draft")
            s.keys("Up")
            screen = s.tmux.wait_until(lambda sc: "│   first prompt" in sc, what="recalled prompt")
            s.keys("Down")
            s.tmux.wait_until(lambda sc: "│   draft" in sc, what="draft back")
            # Tab moves the focus to the stream, Esc clears the text and stays there.
            s.keys("Tab")
            s.wait_for("STREAM FOCUS")
            s.keys("Escape")
            s.tmux.wait_until(lambda sc: "│   draft" not in sc, what="cleared composer")
            self.assertIn("STREAM FOCUS", s.screen())
            s.keys("Escape")
            s.wait_for("PROMPT │ Enter=send")

    def test_initial_prompt_goes_out_once_after_hello(self):
        with Surface(scenario=SLOW_TURN, args=["-prompt", "summarise the repo"]) as s:
            s.wait_for("summarise the repo")
            frames = s.wait_kind("prompt")
            kinds = [f["t"] for f in frames]
            self.assertEqual(kinds[0], "hello")
            self.assertEqual([f for f in frames if f["t"] == "prompt"],
                             [{"t": "prompt", "text": "summarise the repo", "v": 1}])


class Quitting(unittest.TestCase):
    def test_ctrl_c_idle_leaves_at_once(self):
        with Surface(scenario="wait hello\n" + READY) as s:
            s.wait_for("● ready")
            s.keys("C-c")
            self.assertEqual(s.tmux.wait_exit(), 0)
            self.assertEqual(s.tmux.flag("alternate_on"), "0")
            self.assertEqual(s.tmux.flag("mouse_any_flag"), "0")

    def test_ctrl_c_with_text_needs_two(self):
        with Surface(scenario="wait hello\n" + READY) as s:
            s.wait_for("● ready")
            s.type("some text")
            s.keys("C-c")
            s.wait_for("PROMPT │ Enter=send")
            self.assertEqual(s.tmux.flag("pane_dead"), "0")
            s.keys("C-c")
            self.assertEqual(s.tmux.wait_exit(), 0)

    def test_ctrl_c_during_turn_cancels_first(self):
        with Surface(scenario=ENDLESS_TURN) as s:
            s.wait_for("● ready")
            s.type("go")
            s.keys("Enter")
            s.wait_for("Thinking hard")
            s.keys("C-c")
            s.wait_kind("cancel")
            self.assertEqual(s.tmux.flag("pane_dead"), "0")
            s.keys("C-c")
            self.assertEqual(s.tmux.wait_exit(), 0)

    def test_quit_command_during_turn_leaves_at_once(self):
        with Surface(scenario=ENDLESS_TURN) as s:
            s.wait_for("● ready")
            s.type("go")
            s.keys("Enter")
            s.wait_for("Thinking hard")
            s.type("/quit")
            s.keys("Enter")
            self.assertEqual(s.tmux.wait_exit(), 0)
            frames = s.received()
            self.assertNotIn("amend", str(frames))


class Flood(unittest.TestCase):
    def test_200000_tokens_arrive_whole(self):
        """Every token of a 200,000-frame flood reaches the transcript: Ctrl+Y copies the reply
        to a stand-in clipboard program, and the copy is the whole text."""
        n = 200000
        s = Surface(runtime_args=["--flood", str(n)])
        bindir = os.path.join(s.dir, "bin")
        os.makedirs(bindir)
        copy = os.path.join(s.dir, "copied.txt")
        clip = os.path.join(bindir, "clip")
        with open(clip, "w") as f:
            f.write('#!/bin/sh\ncat > "%s.part" && mv "%s.part" "%s"\n' % (copy, copy, copy))
        os.chmod(clip, 0o755)
        # tmux's shell resets PATH from the environment it was given, so set it on the command.
        s.command = ["env", "PATH=" + bindir + ":" + os.environ.get("PATH", "/usr/bin:/bin")] + s.command
        with s:
            s.wait_for("turns 1", timeout=60)
            s.keys("C-y")
            deadline = time.monotonic() + 20
            while not os.path.exists(copy) and time.monotonic() < deadline:
                time.sleep(0.05)
            with open(copy) as f:
                text = f.read()
        expected = "".join("t%d " % i for i in range(n))
        self.assertEqual(len(text), len(expected))
        self.assertTrue(text == expected, "the copied reply differs from the flooded tokens")


if __name__ == "__main__":
    unittest.main()


class DisputedWidths(unittest.TestCase):
    """Glyphs whose width terminals count differently (emoji + U+FE0F, skin tones, Thai
    spacing marks, a joiner after a letter) misplace at most themselves: what follows them on
    the row lands where it belongs and nothing of an earlier frame stays behind."""

    GLYPHS = "\u26a0\ufe0f\u2714\ufe0f\u2764\ufe0f\U0001f44d\U0001f3fd\u0e01\u0e33R\u200d"
    # The ones whose width tmux is known to count as columns() below does.
    PLAIN_TO_TMUX = "\u26a0\ufe0f \u2714\ufe0f \u2764\ufe0f"

    def test_no_stale_cells_after_glyphs_of_disputed_width(self):
        def frame(kind, **fields):
            return json.dumps(dict(t=kind, v=1, **fields)) + "\n"  # ASCII: \u escapes
        ready = dict(route="test/route", mode="agent")
        scenario = (
            "wait hello\n" + frame("ready", session="Q%sXXXXXXXX" % self.GLYPHS, **ready) +
            "sleep 600\n" + frame("ready", session="Q%sZ" % self.GLYPHS, **ready) +
            "wait prompt\n" + frame("turn_start") +
            frame("token", text="A %s B %s C XXXXXXXXXXXX" % (self.PLAIN_TO_TMUX, self.PLAIN_TO_TMUX)) +
            "sleep 600\n" + frame("token", text="\nnext line") + frame("turn_end", turns=1)
        )
        with Surface(scenario=scenario) as s:
            screen = s.wait_for("Z ")
            header = screen.splitlines()[0]
            self.assertNotIn("X", header, screen)
            self.assertIn("ready", header)
            s.type("go")
            s.keys("Enter")
            screen = s.wait_for("next line")
            time.sleep(0.5)
            screen = s.screen()
            header = screen.splitlines()[0]
            self.assertNotIn("X", header, screen)
            # The stream box's right border sits in the same column on the row with the glyphs
            # as on a plain row (columns counted the way the terminal counts them).
            lines = screen.splitlines()
            glyph_row = next(line for line in lines if "A " in line and " C " in line)
            plain_row = next(line for line in lines if "next line" in line)
            self.assertEqual(columns(glyph_row.rstrip()), columns(plain_row.rstrip()), screen)


def columns(text):
    """Columns of a captured line as a terminal of the wcwidth kind counts them."""
    n = 0
    for c in text:
        if unicodedata.category(c) in ("Mn", "Me", "Cf"):
            continue
        n += 2 if unicodedata.east_asian_width(c) in ("W", "F") else 1
    return n
