"""The real korvane-tui in a pseudo-terminal, for whole-program measurements.

Standard library only. The surface runs against korvane-demo-runtime (what the runtime
receives is recorded to a file) with a temporary HOME, KORVANE_BOOT_SKIP=1 and every address
it could dial pointing at a closed loopback port, so nothing leaves the machine.

A *frame* is one synchronized-output block as the renderer writes it: everything up to and
including CSI ?2026l. The renderer writes each frame with one write(), so the end of that
block is the moment the terminal has a whole frame to show.

    with PtySurface(scenario="wait hello\\n...") as s:
        s.wait_frames(1)                # bounded; fails with what was read so far
        s.wait_screen(lambda t: "PROMPT" in t, "the prompt")  # the screen as drawn, frame by frame
        s.settle()                      # until no frame for a while
        since = len(s.out); s.write(b"a")
        s.wait_frames(1, since)         # [(bytes of the frame that followed, time read)]
        cpu_ms(s.pid), status_kb(s.pid, "VmHWM")  # from /proc

Measurements print rows for bench/report.py: | figure | budget | median | verdict |.
"""

import fcntl
import json
import os
import pty
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import tempfile
import termios
import time
import unicodedata

SYNC_END = b"\x1b[?2026l"
UNIT_SEP = "\x1f"
CLOSED_LOOPBACK = "127.0.0.1:9"
TICKS = os.sysconf("SC_CLK_TCK")


def bin_path(name):
    base = os.environ.get("KORVANE_BIN_DIR") or os.path.join(os.path.dirname(__file__), "..", "build-bench")
    for sub in ("", "tools", "tests"):
        p = os.path.join(base, sub, name)
        if os.path.isfile(p) and os.access(p, os.X_OK):
            return os.path.abspath(p)
    raise SystemExit("%s not built in %s" % (name, base))


class PtySurface:
    def __init__(self, scenario=None, runtime_args=(), args=(), cols=120, rows=40, delay_ms=30, env=None):
        self.dir = tempfile.mkdtemp(prefix="korvane-bench-")
        self.workspace = os.path.join(self.dir, "proj")
        os.makedirs(self.workspace)
        self.record = os.path.join(self.dir, "received.jsonl")
        runtime = [bin_path("korvane-demo-runtime"), "--delay-ms", str(delay_ms), "--record", self.record]
        if scenario is not None:
            path = os.path.join(self.dir, "scenario.txt")
            with open(path, "w") as f:
                f.write(scenario)
            runtime += ["--scenario", path]
        runtime += list(runtime_args)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.dir,
            "TERM": "xterm-256color",
            "COLORTERM": "truecolor",
            "LANG": "C.UTF-8",
            "KORVANE_RUNTIME_CMD": UNIT_SEP.join(runtime),
            "KORVANE_BOOT_SKIP": "1",
            "KORVANE_PROBE_ADDRS": CLOSED_LOOPBACK,
            "KORVANE_AGENT_WS_URL": "ws://%s/stream" % CLOSED_LOOPBACK,
        }
        for k, v in (env or {}).items():  # None removes a variable
            if v is None:
                self.env.pop(k, None)
            else:
                self.env[k] = v
        self.argv = [bin_path("korvane-tui"), "-workspace", self.workspace] + list(args)
        self.cols, self.rows = cols, rows
        self.proc = None
        self.master = -1
        self.out = bytearray()  # everything read so far
        self.ends = []  # (offset just past SYNC_END, monotonic time it was read)
        self.spawned_at = 0.0
        self.screen = Screen(cols, rows)
        self.fed = 0  # output offset the screen has taken in
        self.fed_frames = 0  # frames the screen has taken in

    # -- lifetime ---------------------------------------------------------------------------

    def start(self):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", self.rows, self.cols, 0, 0))
        os.set_blocking(master, False)
        self.master = master
        self.spawned_at = time.monotonic()
        self.proc = subprocess.Popen(self.argv, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                                     env=self.env, cwd=self.workspace, start_new_session=True, close_fds=True)
        os.close(slave)
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            deadline = time.monotonic() + 5
            while self.proc.poll() is None and time.monotonic() < deadline:
                self.pump(0.05)
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
        if self.master >= 0:
            os.close(self.master)
            self.master = -1
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    # -- reading the terminal ---------------------------------------------------------------

    def pump(self, timeout):
        """Reads what the surface wrote within `timeout` seconds; True when something came."""
        r, _, _ = select.select([self.master], [], [], max(timeout, 0))
        if not r:
            return False
        got = False
        while True:
            try:
                chunk = os.read(self.master, 1 << 16)
            except BlockingIOError:
                break
            except OSError:  # EIO: the surface closed the terminal
                break
            if not chunk:
                break
            self._take(chunk, time.monotonic())
            got = True
        return got

    def _take(self, chunk, at):
        start = max(0, len(self.out) - len(SYNC_END) + 1)
        self.out += chunk
        i = self.out.find(SYNC_END, start)
        while i >= 0:
            self.ends.append((i + len(SYNC_END), at))
            i = self.out.find(SYNC_END, i + len(SYNC_END))

    def frames(self, since=0):
        """Frames (bytes, time read) whose end lies past offset `since`."""
        result, prev = [], 0
        for end, at in self.ends:
            if end > since:
                result.append((bytes(self.out[max(prev, since):end]), at))
            prev = end
        return result

    def wait_frames(self, n, since=0, timeout=10.0):
        deadline = time.monotonic() + timeout
        while len(self.frames(since)) < n:
            if time.monotonic() > deadline:
                self.fail("%d frame(s)" % n)
            self.pump(deadline - time.monotonic())
        return self.frames(since)

    def wait_output(self, predicate, what, since=0, timeout=10.0):
        """Waits until predicate(bytes written since `since`) holds."""
        deadline = time.monotonic() + timeout
        while not predicate(bytes(self.out[since:])):
            if time.monotonic() > deadline:
                self.fail(what)
            self.pump(deadline - time.monotonic())

    def settle(self, quiet=0.5, timeout=10.0):
        """Reads until the surface wrote nothing for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        while self.pump(quiet):
            if time.monotonic() > deadline:
                break

    def wait_for_text(self, text, since=0, timeout=10.0):
        raw = text.encode() if isinstance(text, str) else text
        self.wait_output(lambda b: raw in b, repr(text), since, timeout)

    def screen_text(self):
        """The screen as the last complete frame read so far left it (plain text)."""
        self._feed_screen(len(self.ends))
        return self.screen.text()

    def _feed_screen(self, upto):
        if upto > self.fed_frames:
            end = self.ends[upto - 1][0]
            self.screen.feed(bytes(self.out[self.fed:end]))
            self.fed, self.fed_frames = end, upto

    def wait_screen(self, predicate, what, timeout=10.0):
        """Takes in complete frames one at a time until predicate(screen text) holds; returns
        the screen text and when the frame that made it hold was read."""
        deadline = time.monotonic() + timeout
        while True:
            while self.fed_frames < len(self.ends):
                self._feed_screen(self.fed_frames + 1)
                text = self.screen.text()
                if predicate(text):
                    return text, self.ends[self.fed_frames - 1][1]
            if time.monotonic() > deadline:
                self.fail(what + "; screen:\n" + self.screen.text())
            self.pump(min(0.1, max(deadline - time.monotonic(), 0)))

    def fail(self, what):
        tail = bytes(self.out[-600:])
        raise SystemExit("timed out waiting for %s; exit %s; last output %r" % (what, self.proc.poll(), tail))

    # -- writing to the terminal ------------------------------------------------------------

    def write(self, data, timeout=30.0):
        """Writes all of `data`, reading the surface's output meanwhile (a full pty blocks it)."""
        view = memoryview(data)
        deadline = time.monotonic() + timeout
        while view:
            if time.monotonic() > deadline:
                self.fail("the terminal to take input")
            r, w, _ = select.select([self.master], [self.master], [], 1.0)
            if r:
                self.pump(0)
            if w:
                try:
                    n = os.write(self.master, view[:1 << 14])
                except BlockingIOError:
                    continue
                view = view[n:]

    # -- the processes ----------------------------------------------------------------------

    @property
    def pid(self):
        return self.proc.pid

    def runtime_pid(self):
        try:
            with open("/proc/%d/task/%d/children" % (self.pid, self.pid)) as f:
                kids = f.read().split()
        except OSError:
            return None
        return int(kids[0]) if kids else None

    def received(self):
        try:
            with open(self.record) as f:
                # A line still being written has no line break yet; it is read next time.
                return [json.loads(line) for line in f if line.endswith("\n") and line.strip()]
        except FileNotFoundError:
            return []

    def wait_received(self, predicate, what, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            frames = self.received()
            if any(predicate(f) for f in frames):
                return frames
            if time.monotonic() > deadline:
                self.fail(what)
            self.pump(0.05)


class Screen:
    """Just enough of a terminal to read back what the renderer drew: text, absolute and
    forward cursor moves, erase in line and display. Colours and modes are ignored."""

    def __init__(self, cols, rows):
        self.cols, self.rows = cols, rows
        self.cells = [[" "] * cols for _ in range(rows)]
        self.x = self.y = 0

    def feed(self, data):
        text = data.decode("utf-8", "replace")
        i, n = 0, len(text)
        while i < n:
            c = text[i]
            if c == "\x1b" and i + 1 < n and text[i + 1] == "[":
                j = i + 2
                while j < n and not ("@" <= text[j] <= "~"):
                    j += 1
                if j >= n:
                    break
                self._csi(text[i + 2:j], text[j])
                i = j + 1
            elif c == "\x1b" and i + 1 < n and text[i + 1] == "]":
                j = i + 2
                while j < n and text[j] != "\x07" and not (text[j] == "\x1b" and text[j + 1:j + 2] == "\\"):
                    j += 1
                i = j + (1 if j < n and text[j] == "\x07" else 2)
            elif c == "\x1b":
                i += 2
            elif c == "\r":
                self.x, i = 0, i + 1
            elif c == "\n":
                self.y, i = min(self.y + 1, self.rows - 1), i + 1
            elif ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0:
                i += 1
            else:
                self._put(c)
                i += 1

    def _csi(self, params, final):
        if params.startswith("?"):
            return
        nums = [int(p) if p.isdigit() else 0 for p in params.split(";")] if params else []
        if final == "H":
            self.y = min(max((nums[0] if nums else 1) - 1, 0), self.rows - 1)
            self.x = min(max((nums[1] if len(nums) > 1 else 1) - 1, 0), self.cols - 1)
        elif final == "C":
            self.x = min(self.x + max(nums[0] if nums else 1, 1), self.cols - 1)
        elif final == "K":
            for x in range(self.x, self.cols):
                self.cells[self.y][x] = " "
        elif final == "J" and nums and nums[0] == 2:
            self.cells = [[" "] * self.cols for _ in range(self.rows)]

    def _put(self, c):
        if unicodedata.combining(c) or unicodedata.category(c) in ("Mn", "Me", "Cf"):
            if self.x > 0:
                self.cells[self.y][self.x - 1] += c
            return
        width = 2 if unicodedata.east_asian_width(c) in ("W", "F") else 1
        if self.x + width > self.cols:
            return
        self.cells[self.y][self.x] = c
        if width == 2:
            self.cells[self.y][self.x + 1] = ""
        self.x += width

    def text(self):
        return "\n".join("".join(row).rstrip() for row in self.cells)



STAMP_MARK = re.compile(r"k(\d{6})")


def stamped_latencies(s, stamps_path, count, timeout=120):
    """Token-to-screen latencies of a stamped turn, sorted, and the screen at its end.

    The runtime writes "k000123"-marked tokens and the time it wrote each into stamps_path.
    Frames are only read and timed while tokens arrive: replaying them into the screen model
    costs this process milliseconds a frame, which on a small machine would be taken from the
    surface and counted in its latency. A token's latency runs from its write to the end of the
    first frame that shows it and ends after the write."""
    last = ("k%06d" % (count - 1)).encode()
    seen = len(s.out)
    deadline = time.monotonic() + timeout
    while s.out.find(last, max(seen - len(last), 0)) < 0:
        seen = len(s.out)
        if time.monotonic() > deadline:
            s.fail("the stamped turn to end")
        s.pump(0.1)
    s.settle(quiet=0.5)
    deadline = time.monotonic() + 10
    while not os.path.exists(stamps_path) and time.monotonic() < deadline:
        time.sleep(0.05)
    with open(stamps_path) as f:
        stamps = {int(a): int(b) / 1e9 for a, b in (line.split() for line in f if line.strip())}
    screen = Screen(s.cols, s.rows)
    shown, prev, newest = [], 0, -1
    for end, at in s.ends:
        screen.feed(bytes(s.out[prev:end]))
        prev = end
        found = [int(m) for m in STAMP_MARK.findall(screen.text())]
        if found:
            newest = max(newest, max(found))
        shown.append((newest, at))
    lat, j = [], 0
    for i in sorted(stamps):
        while j < len(shown) and shown[j][0] < i:
            j += 1
        if j == len(shown):
            raise SystemExit("%d of %d tokens never reached the screen" % (len(stamps) - len(lat), len(stamps)))
        k = j
        while k < len(shown) and shown[k][1] < stamps[i]:
            k += 1
        lat.append(((shown[k][1] if k < len(shown) else shown[-1][1]) - stamps[i]) * 1000.0)
    lat.sort()
    return lat, screen


def p50_p95(sorted_values):
    return sorted_values[len(sorted_values) // 2], sorted_values[min(len(sorted_values) - 1, int(len(sorted_values) * 0.95))]


def cpu_ms(pid):
    """CPU time of a whole process (all its threads), in milliseconds.

    The scheduler's own account (/proc/PID/task/*/schedstat, nanoseconds) where the kernel keeps
    it: /proc/PID/stat counts in clock ticks of 10 ms, too coarse for a process that uses a few
    milliseconds a second. A thread that ends between two readings takes its share with it, so
    a window should hold threads that live through it."""
    try:
        total = 0
        for tid in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        return total / 1e6
    except (OSError, ValueError, IndexError):
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # fields[0] is the state (field 3); utime and stime are fields 14 and 15.
        return (int(fields[11]) + int(fields[12])) * 1000.0 / TICKS


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise SystemExit("%s missing from /proc/%d/status" % (key, pid))


# -- the table ---------------------------------------------------------------------------------


def row(figure, budget, value, unit, fmt="%.3g"):
    measured = (fmt % value) + " " + unit
    verdict = "-" if budget is None else ("met" if value <= budget else "MISSED")
    btext = "-" if budget is None else "≤ %g %s" % (budget, unit)
    print("| %s | %s | %s | %s |" % (figure, btext, measured, verdict), flush=True)


def median(values):
    return statistics.median(values)
