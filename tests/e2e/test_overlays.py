"""Overlays end to end: the real korvane-tui in tmux against the demo runtime.

Every frame the surface writes is recorded by the runtime (--record), so each test checks both
the screen and exactly what was sent.
"""

import json
import os
import re
import shutil
import tempfile
import time
import unittest

from harness import Tmux, bin_path, loopback_only

W, H = 120, 40


def sgr_click(x, y, button=0):
    """A press and a release at 0-based cell (x, y), as an SGR mouse report."""
    return ("\x1b[<%d;%d;%dM\x1b[<%d;%d;%dm" % (button, x + 1, y + 1, button, x + 1, y + 1)).encode()


class OverlaysTest(unittest.TestCase):
    def start(self, scenario=None, ready="● ready"):
        self.dir = tempfile.mkdtemp(prefix="korvane-overlays-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.record = os.path.join(self.dir, "record.jsonl")
        runtime = [bin_path("korvane-demo-runtime"), "--delay-ms", "0", "--record", self.record]
        if scenario is not None:
            path = os.path.join(self.dir, "scenario.txt")
            with open(path, "w") as f:
                f.write(scenario)
            runtime += ["--scenario", path]
        self.t = Tmux(width=W, height=H)
        self.addCleanup(self.t.kill)
        env = {
            "KORVANE_RUNTIME_CMD": "\x1f".join(runtime),
            "KORVANE_BOOT_SKIP": "1",
            "KORVANE_PROBE_ADDRS": "127.0.0.1:9",
            "KORVANE_AGENT_WS_URL": "ws://127.0.0.1:9/",
        }
        self.t.start(loopback_only([bin_path("korvane-tui")]), env=env, cwd=self.dir)
        self.t.wait_for(ready)
        return self.t

    def sent(self, kind=None):
        """Frames the surface wrote so far (optionally only one kind), "hello" left out."""
        frames = []
        try:
            with open(self.record) as f:
                for line in f:
                    if line.strip():
                        frames.append(json.loads(line))
        except FileNotFoundError:
            pass
        return [fr for fr in frames if fr.get("t") != "hello" and (kind is None or fr.get("t") == kind)]

    def wait_sent(self, kind, count, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            frames = self.sent(kind)
            if len(frames) >= count:
                return frames
            if time.monotonic() > deadline:
                raise AssertionError("waited for %d %r frames, have %r" % (count, kind, self.sent()))
            time.sleep(0.05)

    def row_of(self, screen, text):
        for y, line in enumerate(screen.split("\n")):
            if text in line:
                return y, line
        self.fail("%r not on the screen:\n%s" % (text, screen))

    # -- help and pickers ---------------------------------------------------------------

    def test_help_lists_the_runtime_commands(self):
        t = self.start()
        t.type("?")
        t.wait_for("COMMANDS & KEYS")
        t.wait_for("/sessions")
        self.assertEqual(self.wait_sent("request_list", 1)[0]["what"], "commands")
        screen = t.wait_for("Ctrl+M      model route picker")
        self.assertIn("▸ /model", screen)
        t.send_keys("Down")
        t.send_keys("Enter")
        t.wait_gone("COMMANDS & KEYS")
        t.wait_for("/mode ")
        self.assertEqual(self.sent("command"), [])  # inserted, not sent

    def test_session_and_mode_pickers(self):
        t = self.start()
        t.send_keys("C-s")
        t.wait_for("SESSIONS")
        screen = t.wait_for("Fix flaky login test")
        self.assertEqual(self.wait_sent("request_list", 1)[-1]["what"], "sessions")
        self.assertIn("▸ ● Fix flaky login test", screen)  # the cursor on the active row
        t.type("billing")
        screen = t.wait_gone("Fix flaky login test")
        self.assertIn("filter billing", screen)
        self.assertIn("▸ · Explain the billing module", screen)
        t.send_keys("Enter")
        t.wait_gone("SESSIONS")
        self.assertEqual(self.wait_sent("command", 1)[-1]["text"], "/resume s-0397")

        t.send_keys("C-o")
        t.wait_for("WORKFLOW MODE")
        t.wait_for("propose a plan")
        t.send_keys("Down", "Down")
        t.send_keys("Enter")
        self.assertEqual(self.wait_sent("command", 2)[-1]["text"], "/mode review")
        t.wait_gone("WORKFLOW MODE")
        # Opening again: the cursor starts on the row the runtime marks active.
        time.sleep(0.3)
        t.send_keys("C-o")
        t.wait_for("WORKFLOW MODE")
        t.wait_for("▸ ● review")

    def test_theme_picker_recolours_the_screen(self):
        t = self.start()
        before = t.capture(escapes=True)
        t.type("/theme")
        t.send_keys("Enter")
        t.wait_for("THEME")
        t.wait_for("accent #")
        t.send_keys("End")  # not a picker key: nothing happens
        t.send_keys("Down", "Down")
        t.send_keys("Enter")
        t.wait_gone("THEME")
        self.assertNotEqual(before, t.capture(escapes=True))
        self.assertEqual(self.sent("command"), [])

    # -- the agent's dialogs ------------------------------------------------------------

    APPROVALS = """wait hello
{"t":"ready","v":1,"route":"test/route","session":"s-1"}
""" + "".join(
        '{"t":"approval_request","v":1,"id":"a%d","name":"shell","params":{"command":"make test"},"timeout":120}\n'
        "wait approval_reply\n" % i for i in range(7))

    def test_approval_dialog(self):
        t = self.start(self.APPROVALS)
        screen = t.wait_for("APPROVE TOOL")
        self.assertRegex(screen, r"APPROVE TOOL  answers in 1(19|20)s")
        self.assertIn("command make test", screen)
        steps = [
            (["Enter"], False),  # Deny is selected when the dialog opens
            (["Tab", "Enter"], True),
            (["y"], True),
            (["n"], False),
            (["Escape"], False),
        ]
        for i, (keys, approved) in enumerate(steps):
            t.wait_for("APPROVE TOOL")
            t.send_keys(*keys)
            frame = self.wait_sent("approval_reply", i + 1)[-1]
            self.assertEqual((frame["id"], frame["approved"]), ("a%d" % i, approved), keys)
        # The buttons row: one parameter puts it on row (40 - 12) / 2 + 7 = 21; the box spans
        # columns 17 to 102, and its left half approves.
        screen = t.wait_for("APPROVE TOOL")
        y, line = self.row_of(screen, "Approve")
        self.assertEqual(y, 21)
        t.send_raw(sgr_click(30, 21, button=2))  # a right click does nothing
        t.send_raw(sgr_click(30, 21))
        frames = self.wait_sent("approval_reply", 6)
        self.assertEqual((frames[-1]["id"], frames[-1]["approved"]), ("a5", True))
        t.wait_for("APPROVE TOOL")
        t.send_raw(sgr_click(90, 21))
        frames = self.wait_sent("approval_reply", 7)
        self.assertEqual((frames[-1]["id"], frames[-1]["approved"]), ("a6", False))
        t.wait_for("Denied shell. The agent will work around it or ask again.")

    CLARIFY = """wait hello
{"t":"ready","v":1,"route":"test/route","session":"s-1"}
{"t":"clarify","v":1,"id":"q1","question":"Which database should the tests use?","options":[{"id":"pg","label":"PostgreSQL"},{"id":"sqlite","label":"SQLite"},{"id":"none","label":"No database"}]}
wait clarify_reply
{"t":"clarify","v":1,"id":"q2","question":"Skip me?","options":[{"id":"a","label":"Yes"}]}
wait clarify_reply
{"t":"clarify","v":1,"id":"q3","question":"What name should the branch get?","options":[]}
wait clarify_reply
"""

    def test_question_dialog(self):
        t = self.start(self.CLARIFY)
        t.wait_for("THE AGENT NEEDS A DECISION")
        t.wait_for("No database")
        t.send_keys("Down")
        t.send_keys("Enter")
        self.assertEqual(self.wait_sent("clarify_reply", 1)[-1]["value"], "sqlite")
        t.wait_for("Skip me?")
        t.send_keys("Escape")
        frame = self.wait_sent("clarify_reply", 2)[-1]
        self.assertEqual((frame["id"], frame["value"]), ("q2", ""))
        t.wait_for("type your answer, then press Enter")
        t.type("fix-login")
        t.wait_for("› fix-login")
        t.send_keys("Enter")
        frame = self.wait_sent("clarify_reply", 3)[-1]
        self.assertEqual((frame["id"], frame["value"]), ("q3", "fix-login"))

    # -- diff viewer and background work ------------------------------------------------

    def test_diff_viewer_pages(self):
        diff = "".join("+added line %d\\n" % i for i in range(1, 101))
        t = self.start("""wait hello
{"t":"ready","v":1,"route":"test/route","session":"s-1"}
{"t":"diff","v":1,"path":"src/long.c","diff":"%s"}
""" % diff)
        t.wait_for("+added line 100")
        t.send_keys("C-d")
        screen = t.wait_for("lines 1–28 of 100")
        self.assertIn("DIFF  src/long.c", screen)
        for _ in range(3):
            t.send_keys("PageDown")
        t.wait_for("lines 31–58 of 100")
        for _ in range(6):
            t.send_keys("PageDown")
        screen = t.wait_for("lines 73–100 of 100")
        self.assertIn("+added line 100", screen)
        t.send_keys("q")
        t.wait_gone("lines 73–100 of 100")

    def test_tasks_lists_the_running_turn(self):
        t = self.start("""wait hello
{"t":"ready","v":1,"route":"test/route","session":"s-1"}
{"t":"turn_start","v":1}
""", ready="working")
        time.sleep(0.3)
        t.send_keys("C-t")
        screen = t.wait_for("BACKGROUND WORK")
        self.assertRegex(screen, r"▸ ● Turn 1  thinking · \d+s elapsed")
        t.send_keys("Escape")
        t.wait_gone("BACKGROUND WORK")

    # -- the pointer --------------------------------------------------------------------

    def test_top_rows_close_an_overlay_and_send_nothing(self):
        t = self.start()
        t.type("?")
        t.wait_for("/sessions")
        before = self.wait_sent(None, 1)
        t.send_raw(sgr_click(60, 0))
        t.wait_gone("COMMANDS & KEYS")
        time.sleep(0.3)
        self.assertEqual(self.sent(), before)

    def test_sync_chip_click_twice(self):
        t = self.start()
        t.wait_for("○ SYNC MAIN")
        t.send_raw(sgr_click(4, 1))
        t.wait_for("● SYNC MAIN")
        t.send_raw(sgr_click(4, 1))
        t.wait_for("○ SYNC MAIN")
        # Motion over a list moves its cursor; a flood of motion leaves the surface responsive.
        t.type("?")
        t.wait_for("/sessions")
        y, _ = self.row_of(t.capture(), "/status")
        for chunk in range(10):
            t.send_raw(b"".join(("\x1b[<35;%d;%dM" % (30 + i % 40, 1 + i % 40)).encode()
                                for i in range(chunk * 100, chunk * 100 + 100)))
        t.send_raw(("\x1b[<35;40;%dM" % (y + 1)).encode())
        t.wait_for("▸ /status")
        self.assertEqual(self.sent("command"), [])


if __name__ == "__main__":
    unittest.main()
