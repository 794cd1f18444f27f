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


if __name__ == "__main__":
    unittest.main()
