"""A runtime's detached descendants do not outlive it: a grandchild in a session of its own,
behind a double fork, deaf to SIGTERM and holding the runtime's pipes, is ended when the runtime
exits and is restarted, and when the surface quits.

The fake runtime notes the grandchild's process id in a file beside the test.
"""

import os
import signal
import sys
import unittest

from test_recovery import write_script
from test_runtime_faults import RECOVERED, gone, noted
from test_faults import FaultSurface
from surface import Surface, UNIT_SEP

LEAVER = r'''
import json, os, signal, sys, time

mode, folder = sys.argv[1], sys.argv[2]


def send(**frame):
    frame.setdefault("v", 1)
    os.write(1, (json.dumps(frame) + "\n").encode())


sys.stdin.readline()  # hello
send(t="ready", route="test/route", session="s-1", mode="agent")
if mode == "exits":
    sys.stdin.readline()  # the prompt
    send(t="turn_start")
if os.fork() == 0:
    os.setsid()
    if os.fork() == 0:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        with open(os.path.join(folder, "grandchild.part"), "w") as f:
            f.write(str(os.getpid()))
        os.replace(os.path.join(folder, "grandchild.part"), os.path.join(folder, "grandchild"))
        while True:
            time.sleep(1000)
    os._exit(0)
while not os.path.exists(os.path.join(folder, "grandchild")):
    time.sleep(0.01)
if mode == "exits":
    sys.exit(3)
for line in sys.stdin:  # "stays": until its input ends
    pass
'''


def leaver(folder, mode):
    path = os.path.join(folder, "leaver.py")
    with open(path, "w") as f:
        f.write(LEAVER)
    return [sys.executable, path, mode, folder]


class Leftovers(unittest.TestCase):
    def test_a_detached_grandchild_goes_with_its_runtime(self):
        for mode in ("stays", "exits"):
            with self.subTest(mode):
                if mode == "stays":
                    s = Surface()
                    s.env["KORVANE_RUNTIME_CMD"] = UNIT_SEP.join(leaver(s.dir, mode))
                else:
                    # Its first runtime leaves the grandchild and exits mid-turn; the restarted one
                    # (the demo runtime) resumes the turn.
                    s = FaultSurface(RECOVERED)
                    fake = " ".join("'%s'" % a for a in leaver(s.dir, mode))
                    write_script(s.script, 'echo run >> "%s"\nif [ "$(wc -l < "%s")" -eq 1 ]; then exec %s; fi\n'
                                 'exec "$@"\n' % (s.runs_file, s.runs_file, fake))
                with s:
                    s.wait_for("● ready")
                    if mode == "exits":
                        s.type("long job")
                        s.keys("Enter")
                    grandchild = int(noted(s, "grandchild"))
                    try:
                        if mode == "exits":
                            s.wait_for("back again", timeout=20)
                            self.assertTrue(gone(grandchild), "the first runtime's grandchild outlived it")
                        s.keys("C-c")
                        s.tmux.wait_exit()
                        self.assertTrue(gone(grandchild), "the grandchild outlived the surface")
                    finally:
                        if not gone(grandchild):
                            os.kill(grandchild, signal.SIGKILL)


if __name__ == "__main__":
    unittest.main()
