"""A key's echo and the surface's RSS while one reply streams past 50 MiB (120x40 pty).

The demo runtime floods one reply at full speed (--flood N: token frames "t0 ", "t1 ", ...,
then turn_end), far more than 50 MiB of text. The stream pane shows the reply's newest tokens,
so the highest "tN" on the screen says how far the reply has come: once the token that takes
the streamed text past 50 MiB is on the screen, one key ("ж") at a time is typed into the composer
and timed from the write to the first frame showing it, while the flood goes on. Then VmHWM
(the peak RSS of the whole run so far) is read from /proc/PID/status. A run whose reply ended
before all keys were timed counts as failed: the figures must come from a reply still growing.
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from surface_pty import PtySurface, median, row, status_kb  # noqa: E402

RUNS = 3
KEYS = 15
PAST = 50 << 20  # bytes of streamed text the reply must have passed
TOKENS = 14000000  # about 125 MB: the reply still grows while the keys are timed
TOKEN = re.compile(r"\bt(\d+)\b")
KEY = "ж"  # a letter nothing else on the screen holds


def first_token_past(limit):
    """Index of the token whose text takes the reply past `limit` bytes."""
    total, digits, start = 0, 1, 0
    while True:
        end = 10 ** digits
        per = digits + 2  # "t", the digits and a blank
        if total + (end - start) * per > limit:
            return start + (limit - total) // per + 1
        total += (end - start) * per
        start, digits = end, digits + 1


def newest_token(screen):
    found = [int(m.group(1)) for m in TOKEN.finditer(screen)]
    return max(found) if found else -1


def one_run(target, timeout):
    # KORVANE_MARKDOWN=on in the environment times the reply drawn as Markdown.
    env = {"KORVANE_MARKDOWN": os.environ.get("KORVANE_MARKDOWN")}
    with PtySurface(runtime_args=["--flood", str(TOKENS)], delay_ms=0, env=env) as s:
        t0 = time.monotonic()
        s.wait_screen(lambda t: newest_token(t) >= target, "the reply to pass 50 MiB", timeout=timeout)
        reached = time.monotonic() - t0
        echoes = []
        for n in range(1, KEYS + 1):
            s.screen_text()  # take in every frame read so far
            start = time.monotonic()
            s.write(KEY.encode())
            s.wait_screen(lambda t: KEY * n in t, "the echo of key %d" % n, timeout=60)
            echoes.append((time.monotonic() - start) * 1000.0)
            if "turns 1" in s.screen_text():
                raise SystemExit("the reply ended before the keys were timed (flood too short)")
            s.pump(0.05)
        return median(echoes), max(echoes), status_kb(s.pid, "VmHWM"), reached


def main():
    target = first_token_past(PAST)
    timeout = float(os.environ.get("KORVANE_LONG_REPLY_TIMEOUT", "300"))
    runs = [one_run(target, timeout) for _ in range(RUNS)]
    # The budget holds for every key: a loop stalled by one long refresh still answers most keys
    # at once, so the median key hides the stall and the slowest key shows it.
    row("slowest of %d key echoes while one reply streams past 50 MiB" % KEYS, 50,
        median(r[1] for r in runs), "ms", "%.0f")
    row("median key echo over the same keys", None, median(r[0] for r in runs), "ms", "%.0f")
    row("peak RSS once one reply streamed past 50 MiB (VmHWM)", 64, median(r[2] for r in runs) / 1024.0, "MB", "%.1f")
    row("time for one reply to reach 50 MiB", None, median(r[3] for r in runs), "s", "%.1f")


if __name__ == "__main__":
    main()
