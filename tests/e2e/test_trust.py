"""What leaves the surface and what it waits on, end to end: a reply copied with Ctrl+Y holds
nothing a paste would act on, and a clipboard program that never exits holds up nothing."""

import json
import os
import time
import unittest

from surface import Surface
from test_faults import wait_until
from test_recovery import write_script
from test_surface import READY


def reply_scenario(text):
    return ("wait hello\n" + READY + "wait prompt\n" + '{"t":"turn_start","v":1}\n' +
            json.dumps({"t": "token", "v": 1, "text": text}) + "\n" + '{"t":"turn_end","v":1,"turns":1}\n')


def with_clip(s, body):
    """Puts a stand-in "clip" program with `body` (sh) first on the surface's PATH."""
    bindir = os.path.join(s.dir, "bin")
    os.makedirs(bindir, exist_ok=True)
    write_script(os.path.join(bindir, "clip"), body)
    # tmux's shell resets PATH from the environment it was given, so set it on the command.
    s.command = ["env", "PATH=" + bindir + ":" + os.environ.get("PATH", "/usr/bin:/bin")] + s.command


class CopyAsShown(unittest.TestCase):
    def test_the_clipboard_gets_no_controls_sequences_or_bidi_overrides(self):
        hostile = ("echo safe\x1b[201~\nrm -rf ~\x07 \u0085next \u202eevil\u202c "
                   "\x1b[31mred\x1b[0m\tend\r\nlast\x1b]0;title\x07")
        s = Surface(scenario=reply_scenario(hostile))
        copy = os.path.join(s.dir, "copied.txt")
        with_clip(s, 'cat > "%s.part" && mv "%s.part" "%s"\n' % (copy, copy, copy))
        with s:
            s.wait_for("Runtime ready")
            s.type("go")
            s.keys("Enter")
            s.wait_for("turns 1")
            s.keys("C-y")
            wait_until(lambda: os.path.exists(copy), 20, "the copied reply")
            with open(copy, "rb") as f:
                text = f.read().decode()
        self.assertEqual(text, "echo safe\nrm -rf ~ next evil red\tend\nlast")


def running(pattern):
    """Process ids whose command line holds `pattern`."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if pattern.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


class StuckClipboard(unittest.TestCase):
    def test_a_clipboard_program_that_never_exits_holds_up_nothing(self):
        nap = "1000%d" % os.getpid()  # names this test's programs alone
        s = Surface(scenario=reply_scenario("copy me") + "wait prompt\n" +
                    '{"t":"turn_start","v":1}\n{"t":"turn_end","v":1,"turns":2}\n',
                    env={"KORVANE_CLIPBOARD": "program"})
        with_clip(s, "exec sleep %s\n" % nap)
        with s:
            s.wait_for("Runtime ready")
            s.type("go")
            s.keys("Enter")
            s.wait_for("turns 1")
            for _ in range(20):
                s.keys("C-y")
            s.wait_for("a copy is still running")
            self.assertLessEqual(len(running("sleep\0" + nap)), 1)
            s.type("next")
            s.keys("Enter")
            s.wait_received(lambda f: f.get("t") == "prompt" and f.get("text") == "next", timeout=5)
            s.wait_for("clip still ran after 3s and was stopped", timeout=10)
            self.assertEqual(running("sleep\0" + nap), [])
            s.keys("C-y")  # a copy that is stuck again does not hold up quitting
            time.sleep(0.3)
            started = time.monotonic()
            s.keys("C-c")
            s.keys("C-c")
            s.tmux.wait_exit(timeout=5)
            self.assertLess(time.monotonic() - started, 5)
        wait_until(lambda: running("sleep\0" + nap) == [], 5, "no clipboard program left")


if __name__ == "__main__":
    unittest.main()
