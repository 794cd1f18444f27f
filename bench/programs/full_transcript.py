"""Peak RSS of the real surface (120x40 pty) holding a full transcript.

The demo runtime plays a generated scenario: one turn of 100 rounds, each a tool call whose
streamed output (chunks of ten 99-character lines, some with SGR colour) passes the 24,000 bytes
a tool entry keeps, so every tool entry is full; its result; a streamed reply; a diff; and a
status line. That is 400 entries, the most the transcript keeps. Once the last reply is on the
screen and the output has settled, VmHWM is read from /proc/PID/status.
"""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from surface_pty import PtySurface, median, row  # noqa: E402

RUNS = 5
ROUNDS = 100
TOOL_BYTES = 24000
LAST = "round %d finished" % (ROUNDS - 1)


def frame(kind, **fields):
    return json.dumps(dict(t=kind, v=1, **fields))


def output_line(r, n):
    text = "%04d:%05d  " % (r, n) + "let value = compute(input, options); // tool output line " * 2
    if n % 10 == 0:
        text = "\x1b[32mPASS\x1b[0m " + text
    return text[:99]


def scenario():
    lines = ["wait hello", frame("ready", route="bench/route", session="s-1"), "wait prompt", frame("turn_start", turn=1)]
    for r in range(ROUNDS):
        tid = "call-%d" % r
        lines.append(frame("tool_call", id=tid, name="read_file", params={"path": "src/mod%d.cpp" % r}, running=True))
        written, n = 0, 0
        while written <= TOOL_BYTES + 1000:
            chunk = "\n".join(output_line(r, n + i) for i in range(10))
            lines.append(frame("tool_output", id=tid, text=chunk))
            written += len(chunk) + 1
            n += 10
        lines.append(frame("tool_result", id=tid, name="read_file", status="ok", text=""))
        for word in ("Looked at ", "src/mod%d.cpp: " % r, "the loop reads each value once, ",
                     "so the change stays small. ", LAST.replace(str(ROUNDS - 1), str(r)) + "."):
            lines.append(frame("token", text=word))
        diff = "--- a/src/mod%d.cpp\n+++ b/src/mod%d.cpp\n@@ -1,4 +1,4 @@\n" % (r, r)
        diff += " keep\n-old line %d\n+new line %d\n keep\n" % (r, r)
        lines.append(frame("diff", path="src/mod%d.cpp" % r, diff=diff))
        lines.append(frame("status", phase="checking", detail="round %d" % r))
    lines.append(frame("turn_end", turns=1))
    lines.append("sleep 60000")
    return "\n".join(lines) + "\n"


def one_run(text):
    with PtySurface(scenario=text, args=["-prompt", "go"]) as s:
        s.wait_screen(lambda t: "WORKING" in t, "the turn to start", timeout=30)
        s.wait_screen(lambda t: "WORKING" not in t and LAST in t, "the turn to end", timeout=120)
        s.settle(quiet=1.0, timeout=60)
        with open("/proc/%d/status" % s.pid) as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))


def main():
    text = scenario()
    kb = median(one_run(text) for _ in range(RUNS))
    row("peak RSS, 400 entries with 100 full tool outputs (VmHWM)", 64, kb / 1024.0, "MB", "%.1f")


if __name__ == "__main__":
    main()
