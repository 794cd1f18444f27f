"""Start to first frame with KORVANE_BOOT_SKIP=1, of the real surface in a 120x40 pty.

Each run measures from just before the process is spawned to the moment the end of its first
complete frame (the first CSI ?2026l, which closes the renderer's synchronized-output block)
is read from the pty master. The first frame is drawn before the runtime has answered, so
this is the surface's own start-up: exec, dynamic loading, terminal set-up, the first view.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from surface_pty import PtySurface, median, row  # noqa: E402

RUNS = 11


def one_run():
    with PtySurface() as s:
        (_, at), = s.wait_frames(1)[:1]
        return (at - s.spawned_at) * 1000.0


def main():
    one_run()  # warm the page cache; not counted
    row("start to first frame, KORVANE_BOOT_SKIP=1 (pty)", 50, median(one_run() for _ in range(RUNS)), "ms", "%.1f")


if __name__ == "__main__":
    main()
