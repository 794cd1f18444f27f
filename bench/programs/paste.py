"""A 1 MiB bracketed paste into the idle composer of the real surface in a 120x40 pty.

Each run writes ESC[200~, 1 MiB of text (lines of 99 characters and a line break) and ESC[201~
into the pty, reading the surface's output meanwhile, and measures from the first byte written
to the end of the first frame whose mode line shows the composer's new character count ("N
chars"). Then Enter submits it, and the runtime's record must hold exactly one prompt frame
whose text is the first N characters of the paste: the composer keeps at most its character
limit (200,000), so N is that limit and the rest of the paste is dropped by design.
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from surface_pty import PtySurface, median, row  # noqa: E402

RUNS = 5
SIZE = 1 << 20
COUNT = re.compile(r"(\d+) chars")


def paste_text():
    lines, n = [], 0
    while n < SIZE:
        line = ("%07d " % len(lines) + "paste body " * 9)[:99] + "\n"
        lines.append(line)
        n += len(line)
    return "".join(lines)[:SIZE]


def one_run(text):
    with PtySurface() as s:
        s.wait_frames(1)
        s.wait_received(lambda f: f.get("t") == "hello", "the hello frame")
        s.settle(quiet=1.0)
        s.screen_text()
        t0 = time.monotonic()
        s.write(b"\x1b[200~" + text.encode() + b"\x1b[201~")
        screen, at = s.wait_screen(lambda t: COUNT.search(t) is not None, "the frame showing the paste", timeout=30)
        chars = int(COUNT.search(screen).group(1))
        s.write(b"\r")
        frames = s.wait_received(lambda f: f.get("t") == "prompt", "the prompt frame", timeout=30)
        prompts = [f for f in frames if f.get("t") in ("prompt", "command")]
        if len(prompts) != 1:
            raise SystemExit("expected one prompt frame, got %d" % len(prompts))
        got = prompts[0].get("text", "")
        if got.strip() != text[:chars].strip():
            raise SystemExit("the prompt frame carries %d characters, not the first %d of the paste" % (len(got), chars))
        return (at - t0) * 1000.0, chars


def main():
    text = paste_text()
    runs = [one_run(text) for _ in range(RUNS)]
    chars = runs[0][1]
    row("1 MiB bracketed paste to its frame (one prompt of %d chars, the composer's limit)" % chars, 200,
        median(r[0] for r in runs), "ms", "%.0f")


if __name__ == "__main__":
    main()
