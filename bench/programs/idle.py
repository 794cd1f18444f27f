"""CPU over 10 s of idling and peak RSS while idle, of the real surface in a 120x40 pty.

Each run: start the surface against the demo runtime, wait for its first frame and for the
runtime's greeting to be answered, let the screen settle, then read the process's CPU time
(user + system, all threads, from /proc/PID/stat) before and after 10 s in which nobody
touches it. The surface's own timers keep running meanwhile; that is what is measured. Peak
RSS is VmHWM from /proc/PID/status at the end of the run.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from surface_pty import PtySurface, cpu_ms, median, row, status_kb  # noqa: E402

RUNS = 5
IDLE_SECONDS = 10.0


def one_run():
    with PtySurface() as s:
        s.wait_frames(1)
        s.wait_received(lambda f: f.get("t") == "hello", "the hello frame")
        s.settle(quiet=1.0)
        runtime = s.runtime_pid()
        cpu0, rt0 = cpu_ms(s.pid), cpu_ms(runtime) if runtime else 0.0
        frames0 = len(s.ends)
        end = time.monotonic() + IDLE_SECONDS
        while time.monotonic() < end:
            s.pump(end - time.monotonic())
        cpu = cpu_ms(s.pid) - cpu0
        rt = (cpu_ms(runtime) - rt0) if runtime else 0.0
        return cpu, rt, len(s.ends) - frames0, status_kb(s.pid, "VmHWM")


def main():
    runs = [one_run() for _ in range(RUNS)]
    row("surface CPU while idle for 10 s (pty, 120x40)", 50, median(r[0] for r in runs), "ms", "%.0f")
    row("demo runtime CPU over the same 10 s", None, median(r[1] for r in runs), "ms", "%.0f")
    row("frames written while idle for 10 s", None, median(r[2] for r in runs), "frames", "%.0f")
    row("peak RSS idle (VmHWM)", 20, median(r[3] for r in runs) / 1024.0, "MB", "%.1f")


if __name__ == "__main__":
    main()
