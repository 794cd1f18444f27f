"""Resuming a session of 400 entries through korvane-acp, in the real surface in a 120x40 pty.

`korvane-tui -agent` runs korvane-bench-acp-agent in its replay mode: "/resume old" makes
korvane-acp ask it to load that session, and it replays 80 rounds of five updates (the user's
prompt, a tool call, its 2,000 bytes of output, its end with a diff, a reply): 400 entries, the
transcript's whole. The figure runs from the write of the last replayed update (stamped by the
agent) to the end of the first frame that shows the reply it holds, on the stream's last
rows: the replay is then on screen, whole. The median of 5 runs.
"""

import os
import shlex
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from surface_pty import PtySurface, bin_path, median, row  # noqa: E402

RUNS = 5
ROUNDS = 80


def one_run():
    tmp = tempfile.mkdtemp(prefix="korvane-acp-replay-")
    stamp = os.path.join(tmp, "stamp.txt")
    try:
        agent = [bin_path("korvane-bench-acp-agent"), "replay", stamp, str(ROUNDS)]
        with PtySurface(args=["-agent", shlex.join(agent)]) as s:
            s.wait_screen(lambda t: "READY" in t and "Runtime ready" in t, "the session", timeout=60)
            s.settle(quiet=0.3)
            s.write(b"/resume old")
            s.wait_screen(lambda t: "/resume old" in t, "the command typed")
            s.write(b"\r")
            _, at = s.wait_screen(lambda t: "zlast" in t, "the replay's last reply", timeout=60)
            with open(stamp) as f:
                written = int(f.read().split()[0]) / 1e9
            return (at - written) * 1000.0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    row("resuming a session of 400 entries through korvane-acp: last replayed update to screen (pty)", 200,
        median(one_run() for _ in range(RUNS)), "ms", "%.0f")


if __name__ == "__main__":
    main()
