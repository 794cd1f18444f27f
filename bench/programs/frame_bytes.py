"""Bytes the real surface writes to its pty (120x40) per spinner frame and per typed character.

Spinner: the runtime starts a turn and then stays silent, so the stream title's spinner turns
(and once a second its elapsed-time label changes); every frame written over 3 s is counted,
whole, synchronized-output markers included, and the median frame is the figure.
Typed character: in the idle composer, one character at a time is written and the frame that
follows is counted. The first character also removes the placeholder and changes the mode
line, so it is shown on its own row; the figure is the median of the characters after it.
Both are measured for a 24-bit colour terminal (COLORTERM=truecolor), for a 256-colour one,
where every colour change is shorter, and for 24-bit colour with the background painted.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from surface_pty import PtySurface, median, row  # noqa: E402

SILENT_TURN = """wait hello
{"t":"ready","v":1,"route":"bench/route","session":"s-1"}
wait prompt
{"t":"turn_start","v":1,"turn":1}
sleep 30000
"""
SPIN_SECONDS = 3.0


PROFILES = (
    ("24-bit colour", {}),
    ("256 colours", {"COLORTERM": None}),
    # The sheet's own background painted under every cell, as on a light terminal.
    ("24-bit colour, background painted", {"KORVANE_BACKGROUND": "paint"}),
)


def spinner_frames(env):
    with PtySurface(scenario=SILENT_TURN, args=["-prompt", "go"], env=env) as s:
        s.wait_received(lambda f: f.get("t") == "prompt", "the prompt frame")
        s.wait_for_text("WORKING")
        time.sleep(0.3)
        s.pump(0)
        since = len(s.out)
        end = time.monotonic() + SPIN_SECONDS
        while time.monotonic() < end:
            s.pump(end - time.monotonic())
        return [len(f) for f, _ in s.frames(since)]


def typed_frames(env, keys="abcdefghijk"):
    sizes = []
    with PtySurface(env=env) as s:
        s.wait_frames(1)
        s.wait_received(lambda f: f.get("t") == "hello", "the hello frame")
        s.settle(quiet=1.0)
        for k in keys:
            since = len(s.out)
            s.write(k.encode())
            frame, _ = s.wait_frames(1, since)[0]
            sizes.append(len(frame))
            s.settle(quiet=0.3)
    return sizes


def main():
    for name, env in PROFILES:
        spins = spinner_frames(env)
        if len(spins) < 5:
            raise SystemExit("only %d frames while the spinner turned" % len(spins))
        # The budgets are for 24-bit colour; 256 colours are shown beside them.
        truecolor = name == PROFILES[0][0]
        row("bytes per spinner frame, turn running (pty, %s)" % name, 96 if truecolor else None, median(spins), "B",
            "%.0f")
        typed = typed_frames(env)
        row("bytes per typed character, idle composer (pty, %s)" % name, 80 if truecolor else None, median(typed[1:]),
            "B", "%.0f")
        row("bytes for the first typed character, placeholder goes (pty, %s)" % name, None, typed[0], "B", "%.0f")


if __name__ == "__main__":
    main()
