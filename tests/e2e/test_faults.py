"""Bad runtimes and bad terminals end to end: a runtime that keeps crashing, one signalled
mid-turn, a flood of tokens while the user types, hostile bytes and an over-long line, the
surface itself terminated, and a storm of resizes.

Every recovery check dials loopback only: a small helper (the one the recovery tests use)
listens beside the surface, inside its private network namespace when the machine allows one.
The helper is started detached, so the surface's only child process is its runtime.
"""

import json
import os
import random
import re
import signal
import time
import unicodedata
import unittest

from harness import bin_path, loopback_only
from surface import Surface, UNIT_SEP
from test_recovery import LOOPBACK_HELPER, ports, set_executable, write_script
from test_surface import ENDLESS_TURN, READY

# A turn that dies half-way through its reply, every time.
CRASHING_TURN = (
    "wait hello\n" + READY +
    "wait prompt\n"
    '{"t":"turn_start","v":1}\n'
    '{"t":"token","v":1,"text":"half a repl"}\n'
    "exit 1\n"
)


# -- processes ------------------------------------------------------------------------------

def children(pid):
    """Process ids whose parent is `pid` (every thread's list)."""
    out = set()
    base = "/proc/%d/task" % pid
    for task in os.listdir(base):
        try:
            with open(os.path.join(base, task, "children")) as f:
                out.update(int(c) for c in f.read().split())
        except FileNotFoundError:
            pass
    return out


def state(pid):
    """The process state letter ("R", "S", "Z", ...), or None when there is no such process."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return None


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


# -- the screen ---------------------------------------------------------------------------------

def cells(line):
    """A captured line as terminal cells: wide characters take two, combining marks none."""
    out = []
    for ch in line:
        if unicodedata.combining(ch):
            continue
        out.append(ch)
        if unicodedata.east_asian_width(ch) in ("W", "F"):
            out.append("")
    return out


def frame_intact(screen, width):
    """Whether a captured screen (no overlay open) is whole: every line fits the width, the
    header reads right, and every box's side borders stand in the columns its corners set,
    on every row between its top and bottom borders."""
    rows = [cells(line) for line in screen.split("\n")]
    if any(len(r) > width for r in rows) or not rows or "KoRVANE" not in "".join(rows[0]):
        return False
    r = 0
    boxes = 0
    while r < len(rows):
        row = rows[r] + [" "] * (width - len(rows[r]))
        corners = [c for c, ch in enumerate(row) if ch in "┌┐╭╮"]
        if row[0] not in "┌╭":
            r += 1
            continue
        bottom = r + 1
        while bottom < len(rows) and (rows[bottom][:1] or [" "])[0] not in "└╰":
            bottom += 1
        if bottom >= len(rows):
            return False
        for mid in range(r + 1, bottom):
            line = rows[mid] + [" "] * (width - len(rows[mid]))
            if any(line[c] != "│" for c in corners):
                return False
        bottom_row = rows[bottom] + [" "] * (width - len(rows[bottom]))
        if any(bottom_row[c] not in "└┘╰╯" for c in corners):
            return False
        boxes += 1
        r = bottom + 1
    return boxes >= 2  # the body and the composer


class FaultSurface(Surface):
    """The surface with the loopback helper, and a runtime script that counts its runs and then
    runs the demo runtime on a scenario."""

    def __init__(self, scenario, in_shell=False, **kw):
        super().__init__(scenario=scenario, **kw)
        self.in_shell = in_shell
        ok_port, stalled_port = ports()
        self.env.update({
            "KORVANE_PROBE_ADDRS": "127.0.0.1:%d" % ok_port,
            "KORVANE_AGENT_WS_URL": "ws://127.0.0.1:%d/stream" % ok_port,
        })
        self.runs_file = os.path.join(self.dir, "runs")
        self.script = os.path.join(self.dir, "runtime.sh")
        write_script(self.script, 'echo run >> "%s"\nexec "$@"\n' % self.runs_file)
        runtime = [self.script, bin_path("korvane-demo-runtime"), "--delay-ms", "5", "--record", self.record,
                   "--scenario", os.path.join(self.dir, "scenario.txt")]
        self.env["KORVANE_RUNTIME_CMD"] = UNIT_SEP.join(runtime)
        ready = os.path.join(self.dir, "loopback-ready")
        # The helper runs detached (a subshell's background job) and the surface starts once it
        # listens (bounded: 10 s), so no check races it.
        start = ('(python3 -c "$1" "$2" "$3" "$4" >/dev/null 2>&1 &); n=0; '
                 'while [ ! -e "$4" ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done; shift 4; exec "$@"')
        self.command = loopback_only(["sh", "-c", start, "sh", LOOPBACK_HELPER, str(ok_port), str(stalled_port), ready,
                                      bin_path("korvane-tui"), "-workspace", self.workspace])

    def __enter__(self):
        if not self.in_shell:
            return super().__enter__()
        # In a shell, so the terminal can be inspected after the surface is gone.
        launch = os.path.join(self.dir, "surface.sh")
        write_script(launch, "exec " + self.tmux._quote(self.command) + "\n")
        self.tmux.start(["sh"], env=self.env)
        self.tmux.type("%s; echo surface-exit=$?" % launch)
        self.tmux.send_keys("Enter")
        return self

    def runs(self):
        try:
            with open(self.runs_file) as f:
                return len(f.readlines())
        except FileNotFoundError:
            return 0

    def pid(self):
        """The surface's process id."""
        pane = int(self.tmux.flag("pane_pid"))
        if not self.in_shell:
            return pane
        found = []
        wait_until(lambda: found.extend(children(pane)) or found, 10, "the surface process")
        return found[0]

    def runtime_pid(self, surface_pid):
        """The one runtime process the surface has running."""
        kids = []

        def one():
            kids[:] = [c for c in children(surface_pid) if state(c) not in (None, "Z")]
            return len(kids) == 1
        wait_until(one, 10, "one runtime child of the surface")
        return kids[0]


class CrashingRuntime(unittest.TestCase):
    def test_crash_on_every_turn_ends_waiting_for_the_user(self):
        # The runtime dies in the middle of its reply on every run; each reconnection resumes the
        # turn, which kills it again. The attempts back off and the sixth drop leaves the panel
        # waiting for "r" instead of restarting it forever.
        with FaultSurface(CRASHING_TURN) as s:
            s.wait_for("● ready")
            pid = s.pid()
            s.runtime_pid(pid)
            fds_before = fd_count(pid)
            s.type("crash on this")
            s.keys("Enter")
            screen = s.wait_for("⚠  Waiting for you", timeout=60)
            self.assertIn("Automatic retrying is paused until this is cleared.", screen)
            self.assertIn("[r] retry now", screen)
            self.assertIn("exit status 1", screen)  # what happened
            self.assertEqual(s.runs(), 6)  # the first start and five automatic attempts
            resumed = [f for f in s.received() if f.get("t") == "prompt" and f.get("resume") is True]
            self.assertEqual(len(resumed), 5)
            # "r" starts a new round of attempts; rounds go on until the runtime has died at
            # least twenty times in a row, and each ends waiting again.
            while s.runs() < 20:
                runs = s.runs()
                s.keys("r")
                wait_until(lambda: s.runs() > runs, 20, "a run after r")
                s.tmux.wait_until(lambda sc: "⚠  Waiting for you" in sc and not children(pid), 60,
                                  "the panel waiting again after %d runs" % s.runs())
            self.assertGreaterEqual(s.runs(), 20)
            # Every runtime was reaped and no descriptor of the dead ones stayed open.
            wait_until(lambda: not children(pid), 10, "no child process left")
            self.assertLessEqual(fd_count(pid), fds_before)
            s.keys("C-c")
            self.assertEqual(s.tmux.wait_exit(), 0)


class SignalledRuntime(unittest.TestCase):
    def test_runtime_signalled_mid_turn(self):
        cases = [(signal.SIGTERM, "signal: Terminated"), (signal.SIGHUP, "signal: Hangup"),
                 (signal.SIGKILL, "signal: Killed")]
        for sig, cause in cases:
            with self.subTest(signal=sig.name), FaultSurface(ENDLESS_TURN) as s:
                s.wait_for("● ready")
                s.type("long job")
                s.keys("Enter")
                s.wait_for("Thinking hard")
                pid = s.pid()
                runtime = s.runtime_pid(pid)
                # While the script cannot be started the panel stays open to be read.
                set_executable(s.script, False)
                os.kill(runtime, sig)
                # The panel's title turns to "Reconnected" once the checks pass, so read its cause.
                screen = s.wait_for(cause)
                self.assertRegex(screen, r"What happened\s*│\n│.*│\s+" + cause)
                self.assertIn("The interrupted turn will continue on its own once the stream is back.",
                              s.screen())
                wait_until(lambda: state(runtime) is None, 10, "the signalled runtime reaped")
                set_executable(s.script, True)
                screen = s.wait_for("Stream restored — continuing the interrupted turn.", timeout=30)
                self.assertIn("The runtime process ended.", screen)
                s.wait_received(lambda f: f.get("t") == "prompt" and f.get("resume") is True,
                                what="the resumed prompt")
                self.assertEqual(len(children(pid)), 1)  # only the new runtime
                s.keys("C-c")  # cancels the resumed turn
                s.wait_kind("cancel")
                s.keys("C-c")
                self.assertEqual(s.tmux.wait_exit(), 0)


def frame_line(**fields):
    fields.setdefault("v", 1)
    return json.dumps(fields).encode()


# Every C0 control, DEL and every C1 control, between markers.
CONTROLS = "<" + "".join(map(chr, range(0x20))) + "\x7f|" + "".join(map(chr, range(0x80, 0xA0))) + ">"


class FloodWhileTyping(unittest.TestCase):
    def test_no_keystroke_and_no_token_lost(self):
        """200,000 token frames stream in while the user types: the composer gets every key and
        the reply every token (copied out with Ctrl+Y to a stand-in clipboard program)."""
        n = 200000
        s = Surface(runtime_args=["--flood", str(n)])
        bindir = os.path.join(s.dir, "bin")
        os.makedirs(bindir)
        copy = os.path.join(s.dir, "copied.txt")
        write_script(os.path.join(bindir, "clip"), 'cat > "%s.part" && mv "%s.part" "%s"\n' % (copy, copy, copy))
        # tmux's shell resets PATH from the environment it was given, so set it on the command.
        s.command = ["env", "PATH=" + bindir + ":" + os.environ.get("PATH", "/usr/bin:/bin")] + s.command
        chunks = ["chunk%d-é日本 ab,c;d" % i for i in range(40)]
        typed = " ".join(chunks)
        with s:
            s.tmux.wait_until(lambda sc: re.search(r"\bt\d+ t\d+ ", sc), timeout=30, what="the flood")
            # A few quick sends, so the typing lands while the flood is still being drawn.
            for at in range(0, len(chunks), 5):
                s.type((" " if at else "") + " ".join(chunks[at:at + 5]))
            s.wait_for("turns 1", timeout=60)
            s.keys("C-y")
            wait_until(lambda: os.path.exists(copy), 20, "the copied reply")
            with open(copy) as f:
                text = f.read()
            expected = "".join("t%d " % i for i in range(n))
            self.assertEqual(len(text), len(expected))
            self.assertTrue(text == expected, "the copied reply differs from the flooded tokens")
            s.keys("Enter")
            frames = s.wait_kind("prompt", timeout=20)
            self.assertEqual([f["text"] for f in frames if f.get("t") == "prompt"], [typed])


class HostileOutput(unittest.TestCase):
    def test_controls_nul_and_a_5mb_line_leave_the_screen_whole(self):
        # The first run sends labels, tool output, a notice, a reply and standard-error lines full
        # of controls, escape sequences and invalid UTF-8, then a 5 MB line, then goes quiet.
        # Later runs answer the resumed turn cleanly.
        bad = [
            b"wait hello",
            frame_line(t="ready", route="route\x1b]0;pwned\x07" + CONTROLS, session="s\x00-1\x9b2J",
                       mode="ag\x1b[2Jent", cwd="/w\rX"),
            b"wait prompt",
            frame_line(t="turn_start"),
            frame_line(t="tool_call", id="c1", name="sh" + CONTROLS, input={"cmd": "x" + CONTROLS}),
            frame_line(t="tool_output", id="c1", text="out" + CONTROLS + "\nline2\x1b[1;1Hjump\x1b[?1049l"),
            frame_line(t="tool_result", id="c1", status="ok"),
            frame_line(t="notice", level="warn", text="note" + CONTROLS),
            b"raw nul\x00here\x01\x02\x1b[2J\x1b]52;c;aGk=\x07 " + bytes(range(0x80, 0xA0)) + b" end",
            b"stderr err\x00\x1b[2Jlog" + bytes(range(1, 9)) + bytes(range(0x80, 0xA0)),
            frame_line(t="token", text="tok" + CONTROLS + " after"),
            b"raw " + b"z" * (5 * 1024 * 1024),
            b"wait cancel",
        ]
        good = ('wait hello\n{"t":"ready","v":1}\nwait prompt\n{"t":"turn_start","v":1}\n'
                '{"t":"token","v":1,"text":"recovered after the noise"}\n{"t":"turn_end","v":1,"turns":1}\n')
        s = FaultSurface(good)
        bad_path = os.path.join(s.dir, "bad.txt")
        with open(bad_path, "wb") as f:
            f.write(b"\n".join(bad) + b"\n")
        write_script(s.script, 'echo run >> "%s"\nif [ "$(wc -l < "%s")" -eq 1 ]; then\n'
                     '  exec "$@" --scenario "%s"\nfi\nexec "$@"\n' % (s.runs_file, s.runs_file, bad_path))
        with s:
            s.wait_for("● ready")
            s.type("go")
            s.keys("Enter")
            # The runtime that could no longer be read is ended and the turn goes on.
            s.wait_for("Stream restored — continuing the interrupted turn.", timeout=30)
            s.wait_for("recovered after the noise")
            screen = s.tmux.wait_until(lambda sc: "READY" in sc.splitlines()[-1] and frame_intact(sc, 120),
                                       timeout=15, what="the whole frame, turn over")
            self.assertIn("line longer than 4194304 bytes", screen)
            self.assertIn("route<", screen.splitlines()[0])
            self.assertNotIn("pwned", screen)
            self.assertNotIn("pwned", s.tmux.flag("pane_title"))
            self.assertEqual(s.tmux.flag("alternate_on"), "1")
            # Still responsive: typing shows in the composer, and Ctrl+C leaves.
            s.type("still here")
            s.tmux.wait_until(lambda sc: "│   still here" in sc and frame_intact(sc, 120), what="typed text")
            s.keys("C-c")
            s.keys("C-c")
            self.assertEqual(s.tmux.wait_exit(), 0)


# A finished turn whose reply wraps differently at every width.
WRAPPING_TURN = (
    "wait hello\n" + READY +
    "wait prompt\n"
    '{"t":"turn_start","v":1}\n'
    '{"t":"tool_call","v":1,"id":"c1","name":"read_file","input":{"path":"src/parser.c"}}\n'
    '{"t":"tool_output","v":1,"id":"c1","text":"int parse(const char *s) {\\n  return s[0];\\n}"}\n'
    '{"t":"tool_result","v":1,"id":"c1","status":"ok"}\n'
    '{"t":"token","v":1,"text":"' + " ".join("word%d" % i for i in range(120)) + '"}\n'
    '{"t":"turn_end","v":1,"turns":1,"input_tokens":10,"output_tokens":4}\n'
)

# What two healthy screens may show differently: durations (elapsed, countdowns), the
# spinner's frame, and the footer's right-hand side, where the last hint gives way to the key
# hints a few seconds after it was set.
VOLATILE = [(re.compile(r"\d+(\.\d+)?(ms|s)\b"), "<t>"), (re.compile("[⠋⠙⠹⠸⠼⠴⠦⠧⣾⣽⣻⢿⡿⣟⣯⣷]"), "<spin>")]


def masked(screen):
    for pattern, mask in VOLATILE:
        screen = pattern.sub(mask, screen)
    lines = screen.split("\n")
    footer = [i for i, line in enumerate(lines) if line.startswith(" READY │")]
    for i in footer:
        lines[i] = lines[i].split("│ myproj")[0] + "│ myproj <hint>"
    return "\n".join(lines)


class ResizeStorm(unittest.TestCase):
    def run_turn(self, s):
        s.wait_for("● ready")
        s.type("fix the parser")
        s.keys("Enter")
        s.wait_for("word119")
        s.tmux.wait_until(lambda sc: "READY" in sc.splitlines()[-1], what="the turn over")

    def test_final_screen_equals_a_fresh_one(self):
        final = (101, 31)
        rng = random.Random(7)
        sizes = [(rng.randrange(10, 200), rng.randrange(4, 70)) for _ in range(199)] + [final]
        with Surface(width=120, height=40, scenario=WRAPPING_TURN) as stormed:
            self.run_turn(stormed)
            # 200 sizes, ten per tmux call, as fast as tmux takes them (well under 2 seconds).
            for at in range(0, len(sizes), 10):
                args = []
                for w, h in sizes[at:at + 10]:
                    args += ["resize-window", "-t", "0", "-x", str(w), "-y", str(h), ";"]
                stormed.tmux.tmux(*args[:-1])
            stormed.tmux.width, stormed.tmux.height = final
            with Surface(width=final[0], height=final[1], scenario=WRAPPING_TURN) as fresh:
                self.run_turn(fresh)
                want = masked(fresh.tmux.wait_until(lambda sc: frame_intact(sc, final[0]), what="a whole frame"))
                # The stormed screen settles on the same picture.
                stormed.tmux.wait_until(lambda sc: masked(sc) == want, timeout=15,
                                        what="the stormed screen to equal the fresh one:\n" + want)


class TerminatedSurface(unittest.TestCase):
    def test_sigterm_restores_the_terminal_ends_the_runtime_and_drops_the_lock(self):
        # The first runtime drops at once, so the checks run and take the session lock.
        scenario = "wait hello\n" + READY + "exit 1\n"
        s = FaultSurface(scenario, in_shell=True)
        write_script(s.script, 'echo run >> "%s"\nif [ "$(wc -l < "%s")" -gt 1 ]; then\n'
                     '  exec "$@" --scenario /dev/null\nfi\nexec "$@"\n' % (s.runs_file, s.runs_file))
        with s:
            s.wait_for("Stream restored.", timeout=20)
            self.assertTrue(os.path.exists(s.lock_path()))
            t = s.tmux
            self.assertEqual(t.flag("alternate_on"), "1")
            self.assertEqual(t.flag("mouse_sgr_flag"), "1")
            pid = s.pid()
            runtime = s.runtime_pid(pid)
            os.kill(pid, signal.SIGTERM)
            screen = t.wait_until(lambda sc: re.search(r"surface-exit=\d", sc), what="the surface's exit")
            self.assertIn("surface-exit=0", screen)
            t.check_restored()
            wait_until(lambda: state(runtime) is None, 10, "the runtime gone")
            self.assertFalse(os.path.exists(s.lock_path()))


if __name__ == "__main__":
    unittest.main()
