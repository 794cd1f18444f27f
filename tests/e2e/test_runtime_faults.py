"""Runtimes that misbehave at the process level, end to end: one that never reads its input
while the user quits, one that closes its output and lives on, one that dies leaving a chatty
grandchild of its own session on the pipes, one that closes its input, one that wants time to
save on "shutdown", and one that floods tokens around an approval request.

Each fake runtime is a small Python program (FAKE below, one mode per fault). It writes the
process ids worth checking into files beside the test, so the test can see what outlived what.
"""

import os
import signal
import sys
import time
import unittest

from surface import Surface, UNIT_SEP
from test_faults import FaultSurface, state, wait_until
from test_recovery import write_script
from test_surface import READY

FAKE = r'''
import json, os, subprocess, sys, time

mode, folder = sys.argv[1], sys.argv[2]


def note(name, value):
    with open(os.path.join(folder, name + ".part"), "w") as f:
        f.write(str(value))
    os.replace(os.path.join(folder, name + ".part"), os.path.join(folder, name))


def out(data):
    view = memoryview(data)
    while view:
        view = view[os.write(1, view):]


def send(**frame):
    frame.setdefault("v", 1)
    out((json.dumps(frame) + "\n").encode())


def tokens(first, last):
    out("".join(json.dumps({"t": "token", "v": 1, "text": "f%d " % i}) + "\n" for i in range(first, last)).encode())


note("runtime", os.getpid())
sys.stdin.readline()  # hello
if mode == "no-input":  # closes its input (before "ready", so no prompt can be in the pipe) and lives on
    os.close(0)
send(t="ready", route="test/route", session="s-1", mode="agent")

if mode == "deaf":  # never reads again; leaves a child in its group
    note("child", subprocess.Popen(["sleep", "1000"]).pid)
    time.sleep(1000)
elif mode == "saver":  # on "shutdown" or the end of its input, takes a moment to save, then exits
    read = []
    for line in sys.stdin:
        read.append(json.loads(line)["t"])
        if read[-1] == "shutdown":
            break
    time.sleep(0.4)
    note("saved", " ".join(read))
elif mode == "mute":  # closes its output mid-turn and lives on, still reading
    sys.stdin.readline()
    send(t="turn_start")
    send(t="token", text="half a reply")
    os.close(1)
    for line in sys.stdin:
        pass
    time.sleep(1000)
elif mode == "orphan":  # leaves a grandchild of its own session writing on the pipes, exits 3
    sys.stdin.readline()
    send(t="turn_start")
    if os.fork() == 0:
        os.setsid()
        note("grandchild", os.getpid())
        try:
            while True:
                send(t="notice", level="info", text="grandchild notice %f" % time.time())
                time.sleep(0.2)
        except OSError:
            os._exit(0)
    while not os.path.exists(os.path.join(folder, "grandchild")):
        time.sleep(0.01)
    sys.exit(3)
elif mode == "no-input":
    time.sleep(1000)
elif mode == "flood":  # tokens at full speed around an approval request
    n = int(sys.argv[3])
    sys.stdin.readline()  # the prompt
    send(t="turn_start")
    tokens(0, n)
    send(t="approval_request", id="a1", name="shell", params={"command": "make test"}, timeout=120)
    tokens(n, n + 5000)
    for line in sys.stdin:
        if json.loads(line)["t"] == "approval_reply":
            break
    tokens(n + 5000, 2 * n)
    send(t="token", text="THE-END")
    send(t="turn_end", turns=1)
    for line in sys.stdin:
        pass
'''

# What a later run answers (the demo runtime): the resumed turn, cleanly.
RECOVERED = ("wait hello\n" + READY + "wait prompt\n"
             '{"t":"turn_start","v":1}\n{"t":"token","v":1,"text":"back again"}\n'
             '{"t":"turn_end","v":1,"turns":1}\n')


def fake_command(folder, mode, *args):
    path = os.path.join(folder, "fake.py")
    with open(path, "w") as f:
        f.write(FAKE)
    return [sys.executable, path, mode, folder] + list(args)


def fake_surface(mode, *args, **kw):
    """The surface whose every runtime is the fake in `mode`."""
    s = Surface(**kw)
    s.env["KORVANE_RUNTIME_CMD"] = UNIT_SEP.join(fake_command(s.dir, mode, *args))
    return s


def fake_first(mode, in_shell=False):
    """The surface (with the loopback helper, for the recovery checks) whose first runtime is the
    fake in `mode` and whose later ones are the demo runtime answering RECOVERED; with in_shell,
    started from a shell, which outlives it."""
    s = FaultSurface(RECOVERED, in_shell=in_shell)
    fake = " ".join("'%s'" % a for a in fake_command(s.dir, mode))
    write_script(s.script, 'echo run >> "%s"\nif [ "$(wc -l < "%s")" -eq 1 ]; then exec %s; fi\nexec "$@"\n'
                 % (s.runs_file, s.runs_file, fake))
    return s


def noted(s, name, timeout=10):
    path = os.path.join(s.dir, name)
    wait_until(lambda: os.path.exists(path), timeout, "the fake runtime's note %r" % name)
    with open(path) as f:
        return f.read()


def gone(pid):
    """No such process, or a zombie nobody here will reap."""
    return state(pid) in (None, "Z")


def with_clipboard(s):
    """Gives the surface a stand-in "clip" program; returns the file the copy lands in."""
    bindir = os.path.join(s.dir, "bin")
    os.makedirs(bindir)
    copy = os.path.join(s.dir, "copied.txt")
    write_script(os.path.join(bindir, "clip"), 'cat > "%s.part" && mv "%s.part" "%s"\n' % (copy, copy, copy))
    # tmux's shell resets PATH from the environment it was given, so set it on the command.
    s.command = ["env", "PATH=" + bindir + ":" + os.environ.get("PATH", "/usr/bin:/bin")] + s.command
    return copy


class QuitBehindABlockedSend(unittest.TestCase):
    def test_every_way_out_is_quick_and_leaves_no_child(self):
        # A runtime that never reads: a 70,000-character prompt fills its input pipe and the
        # write blocks. Leaving must not wait on that write, and must end the runtime and the
        # child it left in its group. The surface runs from a shell, as a user starts it, so
        # nothing but the surface itself can end the runtime when it leaves.
        ways = {
            "/quit": lambda s, pid: (s.type("/quit"), s.keys("Enter")),
            "Ctrl+C twice": lambda s, pid: s.keys("C-c", "C-c"),
            "SIGTERM": lambda s, pid: os.kill(pid, signal.SIGTERM),
            "SIGHUP": lambda s, pid: os.kill(pid, signal.SIGHUP),
        }
        for name, leave in ways.items():
            with self.subTest(way=name), fake_first("deaf", in_shell=True) as s:
                s.wait_for("Runtime ready")
                pid = s.pid()
                runtime, child = int(noted(s, "runtime")), int(noted(s, "child"))
                paste = os.path.join(s.dir, "paste.txt")
                with open(paste, "w") as f:
                    f.write("x" * 70000)
                s.tmux.tmux("load-buffer", paste)
                s.tmux.tmux("paste-buffer", "-p", "-t", "0")
                s.wait_for("xxxxxxxxxx")
                s.keys("Enter")
                s.wait_for("WORKING")
                started = time.monotonic()
                leave(s, pid)
                if name == "/quit":
                    # The runtime gets its time to exit on a worker: the screen stays live.
                    s.type("still drawn")
                    s.wait_for("still drawn", timeout=1.2)
                s.tmux.wait_until(lambda sc: "surface-exit=" in sc, timeout=6, what="the surface's exit")
                self.assertLess(time.monotonic() - started, 4.0)
                wait_until(lambda: gone(runtime) and gone(child), 5, "the runtime and its child gone")


class QuitLetsTheRuntimeSave(unittest.TestCase):
    def test_shutdown_is_read_and_the_runtime_exits_by_itself(self):
        with fake_surface("saver") as s:
            s.wait_for("● ready")
            runtime = int(noted(s, "runtime"))
            s.type("/quit")
            s.keys("Enter")
            s.tmux.wait_exit(timeout=6)
            self.assertEqual(noted(s, "saved", timeout=5), "shutdown")
            wait_until(lambda: gone(runtime), 5, "the runtime gone")


class SilentRuntime(unittest.TestCase):
    def test_a_runtime_that_closes_its_output_is_ended_and_the_turn_resumes(self):
        with fake_first("mute") as s:
            s.wait_for("● ready")
            runtime = int(noted(s, "runtime"))
            s.type("long job")
            s.keys("Enter")
            s.wait_for("half a reply")
            screen = s.wait_for("Stream restored — continuing the interrupted turn.", timeout=20)
            self.assertIn("The runtime process ended.", screen)
            s.wait_for("back again")
            wait_until(lambda: gone(runtime), 5, "the silent runtime gone")
            s.keys("C-c")
            s.tmux.wait_exit()


class OrphanedGrandchild(unittest.TestCase):
    def test_the_exit_is_seen_though_a_grandchild_keeps_writing(self):
        with fake_first("orphan") as s:
            s.wait_for("● ready")
            s.type("long job")
            s.keys("Enter")
            grandchild = int(noted(s, "grandchild"))
            started = time.monotonic()
            s.wait_for("exit status 3", timeout=10)
            self.assertLess(time.monotonic() - started, 5)
            # Its pipes are no longer read: its next write fails and it ends.
            wait_until(lambda: gone(grandchild), 5, "the grandchild gone")
            s.wait_for("back again", timeout=20)
            s.keys("C-c")
            s.tmux.wait_exit()


class FailedSend(unittest.TestCase):
    def test_a_prompt_the_runtime_cannot_take_ends_the_turn_and_says_why(self):
        with fake_surface("no-input") as s:
            s.wait_for("Runtime ready")  # its input is closed by now
            s.type("anyone there?")
            s.keys("Enter")
            screen = s.wait_for("Broken pipe")
            self.assertIn("Not sent, so no turn is running. Ctrl+R restarts the runtime.", screen)
            screen = s.tmux.wait_until(lambda sc: " READY " in sc.splitlines()[-1], what="the footer at READY")
            self.assertNotIn("WORKING", screen)
            s.keys("C-c")
            s.tmux.wait_exit()


class FloodAroundAnApproval(unittest.TestCase):
    def test_the_dialog_opens_and_every_byte_of_the_reply_arrives(self):
        n = 40000
        s = fake_surface("flood", str(n))
        copy = with_clipboard(s)
        with s:
            s.wait_for("● ready")
            s.type("flood me")
            s.keys("Enter")
            s.wait_for("APPROVE TOOL", timeout=60)
            s.keys("y")
            s.wait_for("turns 1", timeout=90)
            s.keys("C-y")
            wait_until(lambda: os.path.exists(copy), 20, "the copied reply")
            with open(copy) as f:
                text = f.read()
        expected = "".join("f%d " % i for i in range(2 * n)) + "THE-END"
        self.assertEqual(len(text), len(expected))
        self.assertTrue(text == expected, "the copied reply differs from the flooded tokens")


if __name__ == "__main__":
    unittest.main()
