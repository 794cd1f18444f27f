"""Replaying a session turn by turn in the real surface (120x40 pty).

The demo runtime answers each prompt with one round (a tool call with streamed output, its
result, a streamed reply, a diff and a status line) and the turn's end. The bench types the
next prompt once the previous turn's end is on the screen ("turns N" in the footer), for 100
turns: 500 entries, the transcript's 400 kept. The figure runs from the first prompt typed to
the last turn's end on the screen; per turn, it is the surface's way from a key to a turn drawn
whole, frame pacing included.
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from surface_pty import PtySurface, cpu_ms, median, row  # noqa: E402

RUNS = 3
TURNS = 100


def frame(kind, **fields):
    return json.dumps(dict(t=kind, v=1, **fields))


def scenario():
    lines = ["wait hello", frame("ready", route="bench/route", session="s-1")]
    for t in range(TURNS):
        tid = "call-%d" % t
        lines += ["wait prompt", frame("turn_start", turn=t + 1),
                  frame("tool_call", id=tid, name="read_file", params={"path": "src/mod%d.cpp" % t}, running=True)]
        for c in range(3):
            lines.append(frame("tool_output", id=tid, text="\n".join("%04d:%02d  line of output" % (t, c * 10 + i)
                                                                      for i in range(10))))
        lines.append(frame("tool_result", id=tid, name="read_file", status="ok", text=""))
        for word in ("Looked at ", "src/mod%d.cpp: " % t, "the change stays small."):
            lines.append(frame("token", text=word))
        lines.append(frame("diff", path="src/mod%d.cpp" % t, diff="--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new\n"))
        lines.append(frame("status", phase="checking", detail="turn %d" % t))
        lines.append(frame("turn_end", turns=t + 1))
    lines.append("sleep 60000")
    return "\n".join(lines) + "\n"


def one_run(text):
    with PtySurface(scenario=text, delay_ms=0) as s:
        s.wait_screen(lambda t: "bench/route" in t, "the runtime to be ready", timeout=30)
        s.settle(quiet=0.5, timeout=30)
        start, cpu0 = time.monotonic(), cpu_ms(s.pid)
        for t in range(1, TURNS + 1):
            s.write(b"go\r")
            _, at = s.wait_screen(lambda screen: "turns %d " % t in screen, "turn %d to end" % t, timeout=60)
        return at - start, cpu_ms(s.pid) - cpu0


def main():
    text = scenario()
    runs = [one_run(text) for _ in range(RUNS)]
    row("replaying %d turns, each prompt typed once the last turn's end is on screen" % TURNS, None,
        median(r[0] for r in runs), "s", "%.2f")
    # The surface's own CPU moves less with the machine's load than the wall clock does.
    row("CPU of the surface meanwhile, per turn", None, median(r[1] for r in runs) / TURNS, "ms", "%.2f")


if __name__ == "__main__":
    main()
