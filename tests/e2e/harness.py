"""A small tmux harness for end-to-end tests of full-screen programs.

Every Tmux instance runs its own tmux server on a private socket (tmux -S), so tests never
touch the user's tmux or each other. Every wait is bounded and fails with the screen as it
was, so a hung program shows up as a readable failure instead of a hung test.

    with Tmux(width=80, height=24) as t:
        t.start(["sh"])                     # or a program directly: t.start([binary, "-x"])
        t.send_keys("ls", "Enter")          # tmux key names; literal text with literal=True
        t.send_raw(b"\\x1b[<0;3;4M")         # raw bytes (mouse reports, escape sequences)
        t.wait_for("some text", timeout=5)  # returns the screen once the text shows
        t.capture(escapes=True)             # the screen with SGR sequences (capture-pane -e)
        t.flag("alternate_on")              # any tmux format variable of the pane, as text
        t.wait_exit()                       # a program started directly: its exit status

Binaries: bin_path(name) finds a build product under $KORVANE_BIN_DIR (or ./build).
Network: loopback_only(command) wraps a command in a private network namespace with only
loopback up, when the machine allows it (else returns it unchanged), so nothing a test
starts can reach another host even by mistake.
"""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

DEFAULT_TIMEOUT = 10.0


def bin_dir():
    return os.environ.get("KORVANE_BIN_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build")


def bin_path(name):
    """Path of a built executable: the build folder, its tests/ folder, or tools/."""
    base = bin_dir()
    for sub in ("", "tests", "tools"):
        p = os.path.join(base, sub, name)
        if os.path.isfile(p) and os.access(p, os.X_OK):
            return os.path.abspath(p)
    raise unittest.SkipTest("%s not built in %s" % (name, base))


_NETNS = None


def loopback_only(command):
    """`command` run in its own network namespace with only loopback up, where possible."""
    global _NETNS
    if _NETNS is None:
        prefixes = [["unshare", "-n"], ["unshare", "-rn"]]
        _NETNS = []
        for p in prefixes:
            try:
                r = subprocess.run(p + ["sh", "-c", "ip link set lo up"], capture_output=True, timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                continue
            if r.returncode == 0:
                _NETNS = p
                break
    if not _NETNS:
        return list(command)
    return _NETNS + ["sh", "-c", 'ip link set lo up && exec "$@"', "sh"] + list(command)


def require_tmux():
    if shutil.which("tmux") is None:
        raise unittest.SkipTest("tmux not installed")


class Tmux:
    """One tmux server with one pane of a fixed size."""

    def __init__(self, width=80, height=24):
        require_tmux()
        self.width = width
        self.height = height
        self.dir = tempfile.mkdtemp(prefix="korvane-e2e-")
        self.socket = os.path.join(self.dir, "tmux.sock")
        # The pane's own TMPDIR: what a program leaves in its temporary folder is this test's
        # alone, and goes with it.
        self.tmpdir = os.path.join(self.dir, "tmp")
        os.makedirs(self.tmpdir)
        self.started = False

    # -- lifetime -------------------------------------------------------------------------

    def start(self, command, env=None, cwd=None):
        """Starts the session running `command` (a list of arguments).

        `env` adds or overrides environment variables of the pane. The pane stays open
        after the command exits (remain-on-exit), so its last screen can still be read.
        """
        args = ["new-session", "-d", "-x", str(self.width), "-y", str(self.height)]
        if cwd:
            args += ["-c", cwd]
        # Every partial frame is checked against a full composition; a difference ends the
        # program with the rows that differ, so any test that draws catches it.
        merged = {"HOME": self.dir, "TMPDIR": self.tmpdir, "XDG_STATE_HOME": os.path.join(self.dir, "state"),
                  "ENV": "", "KORVANE_DEBUG_FULL_COMPOSE": "1"}
        merged.update(env or {})
        for k, v in merged.items():
            args += ["-e", "%s=%s" % (k, v)]
        args += [self._quote(command)]
        self.tmux(*args)
        self.started = True
        self.tmux("set-option", "-g", "remain-on-exit", "on")
        return self

    def kill(self):
        if self.started:
            subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True, timeout=10)
            self.started = False
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()
        return False

    # -- talking to tmux ------------------------------------------------------------------

    def tmux(self, *args):
        """Runs one tmux command against this server and returns its standard output."""
        r = subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", *args], capture_output=True,
                           text=True, timeout=10)
        if r.returncode != 0:
            raise RuntimeError("tmux %s failed: %s" % (" ".join(args), r.stderr.strip()))
        return r.stdout

    def send_keys(self, *keys, literal=False):
        """Sends tmux key names ("Enter", "C-c", "Escape") or, with literal=True, text."""
        self.tmux("send-keys", "-t", "0", *(["-l"] if literal else []), *keys)

    def type(self, text):
        """Types text literally."""
        self.send_keys(text, literal=True)

    def send_raw(self, data):
        """Sends raw bytes to the program (send-keys -H)."""
        if isinstance(data, str):
            data = data.encode()
        if data:
            self.tmux("send-keys", "-t", "0", "-H", *("%02x" % b for b in data))

    def capture(self, escapes=False):
        """The visible screen as text; with escapes=True including SGR sequences."""
        args = ["capture-pane", "-p", "-t", "0"]
        if escapes:
            args.append("-e")
        return self.tmux(*args)

    def flag(self, name):
        """A pane format variable, e.g. flag("alternate_on") -> "0" or "1"."""
        return self.tmux("display-message", "-p", "-t", "0", "#{%s}" % name).strip()

    def resize(self, width, height):
        self.width, self.height = width, height
        self.tmux("resize-window", "-t", "0", "-x", str(width), "-y", str(height))

    def check_restored(self):
        """Fails unless the terminal is back as a shell wants it: normal screen, mouse modes
        off, cursor shown, and cooked mode with echo (typed text shows, stty agrees). The pane
        must be running a shell."""
        self.wait_flag("alternate_on", 0)
        for name, want in (("mouse_any_flag", "0"), ("mouse_sgr_flag", "0"), ("cursor_flag", "1")):
            got = self.flag(name)
            if got != want:
                raise AssertionError("#{%s} is %s, want %s" % (name, got, want))
        self.type("stty -a | tr ' ' '\\n' | grep -x -e echo -e icanon -e isig | sort | tr '\\n' ' '; echo :$((1+1))modes")
        self.send_keys("Enter")
        screen = self.wait_for(":2modes")
        if "echo icanon isig :2modes" not in screen:
            raise AssertionError("the terminal is not in cooked mode with echo; screen was:\n" + screen)

    # -- bounded waits --------------------------------------------------------------------

    def wait_until(self, predicate, timeout=DEFAULT_TIMEOUT, what="condition"):
        """Polls predicate(screen) until it is true; returns the screen or fails."""
        deadline = time.monotonic() + timeout
        screen = ""
        while True:
            screen = self.capture()
            if predicate(screen):
                return screen
            if time.monotonic() > deadline:
                raise AssertionError("timed out after %.1fs waiting for %s; screen was:\n%s" % (timeout, what, screen))
            time.sleep(0.05)

    def wait_for(self, text, timeout=DEFAULT_TIMEOUT):
        """Waits until `text` is on the screen; returns the screen."""
        return self.wait_until(lambda s: text in s, timeout, repr(text))

    def wait_gone(self, text, timeout=DEFAULT_TIMEOUT):
        """Waits until `text` is no longer on the screen; returns the screen."""
        return self.wait_until(lambda s: text not in s, timeout, "%r to disappear" % text)

    def wait_flag(self, name, value, timeout=DEFAULT_TIMEOUT):
        """Waits until a pane format variable has the given value."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.flag(name)
            if got == str(value):
                return
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for #{%s} == %s (is %s); screen was:\n%s"
                                     % (name, value, got, self.capture()))
            time.sleep(0.05)

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """Waits until the pane's program has exited (start() keeps the pane); returns its status."""
        self.wait_flag("pane_dead", 1, timeout)
        return int(self.flag("pane_dead_status") or "0")

    @staticmethod
    def _quote(command):
        return " ".join("'" + a.replace("'", "'\\''") + "'" for a in command)
