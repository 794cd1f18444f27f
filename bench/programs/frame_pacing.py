"""How soon a streamed token reaches the screen, and what a running spinner costs, of the real
surface in a 120x40 pty holding a transcript of 10 or 400 entries.

Token to screen: the demo runtime plays a stamped turn (--stamp-file): tokens "k000000 ",
"k000001 ", … each written with its own write(), and right after each write it notes the
monotonic clock (the same clock as time.monotonic here). Every frame the surface writes is
replayed into a screen model; token N counts as shown by the first frame after which the
screen holds token N or a later one (the stream is in order, so a later token means N was
drawn too, even when it already scrolled out of sight). The figure is the time that frame was
read minus the stamp: a pipe hop, the surface's work and a pty hop. Measured at a steady
100 tokens/s and in a flood (as fast as the pipe takes them); p50 and p95 of each run, the
median of the runs.

Spinner CPU: a turn starts and then nothing arrives; only the spinner (and the elapsed
seconds) move. The surface's CPU time (user + system, all threads) over 10 s, as a share of
one core.
"""

import json
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from surface_pty import PtySurface, cpu_ms, median, p50_p95, row, stamped_latencies  # noqa: E402

RUNS = 5
STEADY_TOKENS = 300
STEADY_RATE = 100
FLOOD_TOKENS = 3000
SPIN_SECONDS = 10.0


def frame(kind, **fields):
    return json.dumps(dict(t=kind, v=1, **fields))


def preload(entries):
    """Scenario lines that leave about `entries` entries: a finished turn of rounds of four
    entries each (a tool call with a little output, a streamed reply, a diff, a status)."""
    lines = ["wait hello", frame("ready", route="bench/route", session="s-1"), frame("turn_start", turn=1)]
    for r in range(max((entries - 2) // 4, 0)):
        tid = "call-%d" % r
        lines.append(frame("tool_call", id=tid, name="read_file", params={"path": "src/mod%d.cpp" % r}, running=True))
        lines.append(frame("tool_output", id=tid, text="\n".join("%04d line of output %d" % (r, i) for i in range(12))))
        lines.append(frame("tool_result", id=tid, name="read_file", status="ok", text=""))
        for word in ("Looked at ", "src/mod%d.cpp: " % r, "the loop reads each value once. "):
            lines.append(frame("token", text=word))
        diff = "--- a/src/mod%d.cpp\n+++ b/src/mod%d.cpp\n@@ -1,3 +1,3 @@\n keep\n-old %d\n+new %d\n" % (r, r, r, r)
        lines.append(frame("diff", path="src/mod%d.cpp" % r, diff=diff))
        lines.append(frame("status", phase="checking", detail="round %d" % r))
    lines.append(frame("turn_end", turns=1))
    return lines


def events(text):
    m = re.search(r"(\d+) events?", text)
    return int(m.group(1)) if m else -1


def token_run(entries, count, rate):
    tmp = tempfile.mkdtemp(prefix="korvane-stamps-")
    stamps_path = os.path.join(tmp, "stamps.txt")
    scenario = "\n".join(preload(entries)) + "\n"
    args = ["--stamp-file", stamps_path, "--stamp-count", str(count), "--stamp-rate", str(rate)]
    try:
        with PtySurface(scenario=scenario, runtime_args=args) as s:
            # The transcript is on screen and the surface idle before the stamped turn starts,
            # so the figure is the token's way to the screen, not the replay of the transcript.
            s.wait_screen(lambda t: "READY" in t and "round %d" % ((entries - 2) // 4 - 1) in t, "the transcript",
                          timeout=60)
            s.settle(quiet=0.3)
            s.write(b"go")
            s.wait_screen(lambda t: "2 chars" in t, "the prompt typed")
            s.write(b"\r")
            lat, screen = stamped_latencies(s, stamps_path, count)
            return (*p50_p95(lat), events(screen.text()))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def spinner_run(entries):
    scenario = "\n".join(preload(entries) + ["wait prompt", frame("turn_start", turn=2), "sleep 60000"]) + "\n"
    with PtySurface(scenario=scenario, args=["-prompt", "go"]) as s:
        s.wait_screen(lambda t: "WORKING" in t, "the turn to start", timeout=60)
        end = time.monotonic() + 1.0
        while time.monotonic() < end:
            s.pump(end - time.monotonic())
        n = events(s.screen_text())
        cpu0, frames0 = cpu_ms(s.pid), len(s.ends)
        t0 = time.monotonic()
        end = t0 + SPIN_SECONDS
        while time.monotonic() < end:
            s.pump(end - time.monotonic())
        cpu = cpu_ms(s.pid) - cpu0
        return cpu / ((time.monotonic() - t0) * 1000.0) * 100.0, len(s.ends) - frames0, n


def main():
    # Every figure here is a wall-clock time on a machine that may be shared: say how busy it was.
    row("load average (1 min) at the start, on %d cores" % os.cpu_count(), None, os.getloadavg()[0], "", "%.1f")
    for label, count, rate in (("steady 100 tokens/s", STEADY_TOKENS, STEADY_RATE), ("flood", FLOOD_TOKENS, 0)):
        runs = [token_run(400, count, rate) for _ in range(RUNS)]
        n = median(r[2] for r in runs)
        row("token to screen, %s, %d entries, p50 (pty)" % (label, n), None, median(r[0] for r in runs), "ms", "%.1f")
        row("token to screen, %s, %d entries, p95 (pty)" % (label, n), None, median(r[1] for r in runs), "ms", "%.1f")
    for entries in (10, 400):
        runs = [spinner_run(entries) for _ in range(RUNS)]
        n = median(r[2] for r in runs)
        row("CPU of a running turn, only the spinner moving, 10 s, %d entries" % n, None,
            median(r[0] for r in runs), "% of a core", "%.2f")
        row("frames written meanwhile, %d entries" % n, None, median(r[1] for r in runs), "frames", "%.0f")
    row("load average (1 min) at the end", None, os.getloadavg()[0], "", "%.1f")


if __name__ == "__main__":
    main()
