"""The program loop in a real terminal: drawing, keys, and the terminal restored on exit."""

import os
import re
import signal
import unittest

from harness import Tmux, bin_path, loopback_only


class TerminalTest(unittest.TestCase):
    def setUp(self):
        self.probe = bin_path("tui_probe")
        self.t = Tmux(width=60, height=15)
        self.addCleanup(self.t.kill)
        self.t.start(["sh"])
        self.t.type("echo shell-$((40+2))")
        self.t.send_keys("Enter")
        self.t.wait_for("shell-42")

    def run_probe(self):
        self.t.type(self.probe)
        self.t.send_keys("Enter")
        screen = self.t.wait_for("tui_probe ready")
        self.t.wait_flag("alternate_on", 1)
        m = re.search(r"pid: (\d+)", screen)
        self.assertIsNotNone(m, screen)
        return int(m.group(1))

    def assert_restored(self):
        self.t.check_restored()

    def test_draws_takes_keys_and_quits(self):
        self.run_probe()
        t = self.t
        self.assertEqual(t.flag("mouse_any_flag"), "1")
        self.assertEqual(t.flag("mouse_sgr_flag"), "1")
        screen = t.wait_for("size: 60x15")
        self.assertIn("日本語 ⣾ wide text", screen)
        t.type("x")
        t.wait_for("last key: [x]")
        t.send_keys("C-c")
        t.wait_for("last key: [ctrl+c]")  # raw mode: Ctrl+C is a key, not a signal
        t.send_keys("Up")
        t.wait_for("last key: [up]")
        t.send_raw(b"\x1b[<0;5;3M")
        t.wait_for("last mouse: [4,2]")
        t.resize(50, 12)
        t.wait_for("size: 50x12")
        t.type("q")
        t.wait_for("tui_probe exited cleanly (signal 0)")
        self.assert_restored()

    def test_sigterm_restores_the_terminal(self):
        pid = self.run_probe()
        os.kill(pid, signal.SIGTERM)
        t = self.t
        t.wait_for("tui_probe exited cleanly (signal %d)" % signal.SIGTERM)
        self.assert_restored()

    def test_stop_hands_the_terminal_back_and_fg_brings_the_screen_back(self):
        pid = self.run_probe()
        t = self.t
        # Asked by the app (Ctrl+Z in the surface) while the window changes meanwhile, then by
        # a stop signal from outside with nothing changed: the screen comes back both times.
        cases = ((lambda: t.type("z"), (52, 13)), (lambda: os.kill(pid, signal.SIGTSTP), (60, 15)))
        for stop, (w, h) in cases:
            stop()
            self.assert_restored()
            t.resize(w, h)
            t.type("fg")
            t.send_keys("Enter")
            t.wait_flag("alternate_on", 1)
            t.wait_for("size: %dx%d" % (w, h))
            self.assertEqual(t.flag("mouse_sgr_flag"), "1")
            t.type("x")
            t.wait_for("last key: [x]")
            t.resize(60, 15)
            t.wait_for("size: 60x15")
        t.type("q")
        t.wait_for("tui_probe exited cleanly (signal 0)")
        self.assert_restored()

    def test_crash_restores_the_terminal(self):
        self.run_probe()
        self.t.type("!")
        self.t.wait_for("Segmentation fault")  # the signal took its default action
        self.t.wait_flag("alternate_on", 0)
        self.assert_restored()

    def test_started_directly_exits_zero(self):
        with Tmux(width=40, height=10) as t:
            t.start(loopback_only([self.probe]))
            t.wait_for("tui_probe ready")
            t.type("q")
            self.assertEqual(t.wait_exit(), 0)
            self.assertEqual(t.flag("alternate_on"), "0")

    def test_not_a_terminal_is_a_clear_error(self):
        t = self.t
        # The quotes keep "status=" out of the echoed command line, so the wait sees the output.
        t.type("%s < /dev/null; echo stat''us=$?" % self.probe)
        t.send_keys("Enter")
        screen = t.wait_for("status=")
        self.assertIn("tui_probe: not a terminal: standard input must be a terminal", screen)
        self.assertIn("status=1", screen)
        self.assertEqual(t.flag("alternate_on"), "0")


if __name__ == "__main__":
    unittest.main()
