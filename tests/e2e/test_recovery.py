"""Stream recovery end to end: a runtime that drops mid-turn, one that cannot start, and the
session lock left behind (or not) at exit.

Everything the recovery checks dial is on loopback. A small helper, started beside the surface
(inside its private network namespace when the machine allows one), listens on two loopback
ports: one that accepts connections (a reachable probe or endpoint) and one whose accept queue
is kept full, so a dial to it hangs until its time-out and a check stays in sight.
"""

import fcntl
import os
import random
import re
import stat
import unittest

from harness import bin_path, loopback_only
from surface import Surface, UNIT_SEP

# argv: ACCEPTING_PORT STALLED_PORT READY_FILE. Creates READY_FILE once both ports listen;
# exits on its own after two minutes at the latest.
LOOPBACK_HELPER = r"""
import socket, sys, threading, time
ok = socket.socket(); ok.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ok.bind(("127.0.0.1", int(sys.argv[1]))); ok.listen(64)
def serve():
    while True:
        c, _ = ok.accept(); c.close()
threading.Thread(target=serve, daemon=True).start()
stalled = socket.socket(); stalled.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
stalled.bind(("127.0.0.1", int(sys.argv[2]))); stalled.listen(0)
fillers = []
for _ in range(3):
    f = socket.socket(); f.setblocking(False)
    try:
        f.connect(("127.0.0.1", int(sys.argv[2])))
    except BlockingIOError:
        pass
    fillers.append(f)
open(sys.argv[3], "w").close()
time.sleep(120)
"""


def ports():
    first = random.randrange(20000, 60000)
    return first, first + 1


class RecoverySurface(Surface):
    """The surface with the loopback helper beside it and a runtime command of our own."""

    def __init__(self, runtime, probe="ok", endpoint="ok", workspace=None, **kw):
        super().__init__(**kw)
        self.workspace = workspace or self.workspace
        self.ok_port, self.stalled_port = ports()
        port = {"ok": self.ok_port, "stalled": self.stalled_port, "closed": 9}
        self.env.update({
            "KORVANE_RUNTIME_CMD": runtime,
            "KORVANE_PROBE_ADDRS": "127.0.0.1:%d" % port[probe],
            "KORVANE_AGENT_WS_URL": "ws://127.0.0.1:%d/stream" % port[endpoint],
            "KORVANE_BOOT_SKIP": "1",
        })
        surface = [bin_path("korvane-tui"), "-workspace", self.workspace]
        ready = os.path.join(self.dir, "loopback-ready")
        # The surface starts once the helper listens (bounded: 10 s), so no check races it.
        start = ('python3 -c "$1" "$2" "$3" "$4" & n=0; '
                 'while [ ! -e "$4" ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done; shift 4; exec "$@"')
        self.command = loopback_only(["sh", "-c", start, "sh", LOOPBACK_HELPER, str(self.ok_port),
                                      str(self.stalled_port), ready] + surface)

    def demo(self, *args):
        return [bin_path("korvane-demo-runtime"), "--delay-ms", "5", "--record", self.record] + list(args)


def write_script(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)


def drops_once(s, after_frames, name="runtime.sh"):
    """Makes the surface's runtime the demo runtime, whose first run exits (status 1) right
    after writing `after_frames` frames. Returns the script that starts it."""
    script = os.path.join(s.dir, name)
    marker = script + ".done"
    write_script(script, 'if [ -e "%s" ]; then exec "$@"; fi\n: > "%s"\nexec "$@" --exit-after %d\n'
                 % (marker, marker, after_frames))
    s.env["KORVANE_RUNTIME_CMD"] = UNIT_SEP.join([script] + s.demo())
    return script


def set_executable(path, on):
    mode = os.stat(path).st_mode
    os.chmod(path, mode | stat.S_IXUSR if on else mode & ~(stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH))


class DropMidTurn(unittest.TestCase):
    def test_panel_rows_then_the_turn_continues(self):
        # The runtime script starts the demo runtime; its first run drops after four frames
        # (ready, then three frames into the turn). While the script is not executable the
        # surface cannot start it again, which keeps the panel open for the test to read.
        s = RecoverySurface(runtime="", endpoint="stalled")
        script = drops_once(s, 4)
        with s:
            s.wait_for("● ready")
            set_executable(script, False)
            s.type("fix the parser")
            s.keys("Enter")
            screen = s.wait_for("⚠  Live stream interrupted")
            self.assertIn("What happened", screen)
            self.assertIn("Troubleshooting (pass", screen)
            # The rows fill in: the network passes, the session check is still running.
            screen = s.wait_for("✔ Network reachability")
            self.assertIn("This machine has a working internet path (127.0.0.1:%d answered)." % s.ok_port,
                          screen)
            s.wait_for("Checking live stream session…")
            self.assertIn("The interrupted turn will continue on its own once the stream is back.", s.screen())
            s.wait_for("Troubleshooting (pass 2)")  # the first reconnection could not start it
            # Let the runtime start again: the next attempt brings it back and the turn goes on.
            set_executable(script, True)
            screen = s.wait_for("Stream restored — continuing the interrupted turn.", timeout=15)
            self.assertNotIn("Live stream interrupted", screen)
            frames = s.wait_received(lambda f: f.get("t") == "prompt" and f.get("resume") is True,
                                     what="the resumed prompt")
            prompts = [f for f in frames if f.get("t") == "prompt"]
            self.assertEqual(prompts[0], {"t": "prompt", "text": "fix the parser", "v": 1})
            self.assertEqual(prompts[-1], {"t": "prompt", "text": "fix the parser", "resume": True, "v": 1})
            # The hint stands until the resumed turn's own start replaces it, and the turn's
            # approval then replaces that, which a busy machine may let happen between two looks
            # at the screen: any of them shows the resumed turn going on.
            s.tmux.wait_until(lambda sc: "Resuming the interrupted turn." in sc or "Working — Ctrl+X cancels" in sc
                              or "APPROVE TOOL" in sc, 10, "the resumed turn going on")

    def test_runtime_back_without_a_turn(self):
        # Probes and endpoint refuse: the checks end blocked, yet the scheduled reconnection
        # still fires and brings the runtime back.
        s = RecoverySurface(runtime="", probe="closed", endpoint="closed")
        drops_once(s, 1)
        with s:
            screen = s.wait_for("Stream restored.", timeout=15)
            self.assertNotIn("Waiting for you", screen)
            self.assertIn("● ready", screen)


class CannotStart(unittest.TestCase):
    def test_error_and_growing_retries(self):
        with RecoverySurface(runtime="/nonexistent/korvane-runtime") as s:
            screen = s.wait_for("Could not start the runtime: ")
            s.wait_for("What happened")
            self.assertIn("/nonexistent/korvane-runtime", screen)
            # Attempt 4 waits 6.4 s: its countdown starts at 6 and counts down from there.
            screen = s.tmux.wait_until(
                lambda sc: "Troubleshooting (pass 4)" in sc and re.search(r"Next attempt in [56]s", sc),
                timeout=20, what="the fourth attempt's countdown")
            # The checks pass; only the start fails. On a busy machine the pass may still be
            # running when the countdown shows.
            s.wait_for("✔  Reconnected")
            s.keys("C-c")
            self.assertEqual(s.tmux.wait_exit(), 0)


class SessionLock(unittest.TestCase):
    def test_lock_taken_by_the_checks_is_gone_after_quit(self):
        s = RecoverySurface(runtime="")
        drops_once(s, 1)
        with s:
            s.tmux.wait_until(lambda sc: os.path.exists(s.lock_path()), timeout=15, what="the lock file")
            s.wait_for("Stream restored.")
            with open(s.lock_path()) as f:
                pid = int(f.readline())
            self.assertGreater(pid, 0)
            s.keys("C-c")
            self.assertEqual(s.tmux.wait_exit(), 0)
            self.assertEqual(os.listdir(os.path.dirname(s.lock_path())), [])

    def test_lock_of_another_program_blocks_and_survives_quit(self):
        s = RecoverySurface(runtime="/nonexistent/korvane-runtime")  # the panel stays open
        os.makedirs(os.path.dirname(s.lock_path()))
        foreign = "%d\n/usr/bin/some-editor\n" % os.getpid()
        # The other program holds the file's lock as a live owner does, for the whole test.
        held = open(s.lock_path(), "w")
        self.addCleanup(held.close)
        held.write(foreign)
        held.flush()
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        with s:
            screen = s.wait_for("⚠  Waiting for you", timeout=15)
            self.assertIn("✖ Live stream session", screen)
            s.wait_for("Close that process, then press r to retry.")
            s.keys("C-c")
            self.assertEqual(s.tmux.wait_exit(), 0)
            with open(s.lock_path()) as f:
                self.assertEqual(f.read(), foreign)

    def test_takeover_by_another_surface_ends_this_one_cleanly(self):
        # Two surfaces on one workspace and one home folder; each runtime drops once, so each
        # surface runs the checks once. The second surface makes the first stand down.
        first = RecoverySurface(runtime="")
        drops_once(first, 1)
        with first:
            first.tmux.wait_until(lambda sc: os.path.exists(first.lock_path()), timeout=15, what="the lock file")
            first.wait_for("Stream restored.")
            with open(first.lock_path()) as f:
                first_pid = int(f.readline())
            second = RecoverySurface(runtime="", workspace=first.workspace, env={"HOME": first.dir})
            drops_once(second, 1)
            with second:
                # The first surface leaves as on quit: status 0, the terminal restored.
                self.assertEqual(first.tmux.wait_exit(timeout=15), 0)
                self.assertEqual(first.tmux.flag("alternate_on"), "0")
                second.wait_for("Stream restored.")
                with open(first.lock_path()) as f:
                    second_pid = int(f.readline())
                self.assertNotEqual(second_pid, first_pid)
                second.keys("C-c")
                self.assertEqual(second.tmux.wait_exit(), 0)
                self.assertFalse(os.path.exists(first.lock_path()))

    def test_workspaces_with_one_folder_name_do_not_meet(self):
        # One home folder, two workspaces both called "myproj" in different places: each
        # surface takes a lock of its own and the second never ends the first.
        first = RecoverySurface(runtime="")
        drops_once(first, 1)
        with first:
            first.tmux.wait_until(lambda sc: os.path.exists(first.lock_path()), timeout=15, what="the lock file")
            first.wait_for("Stream restored.")
            with open(first.lock_path()) as f:
                first_lock = f.read()
            second = RecoverySurface(runtime="", env={"HOME": first.dir})
            self.assertEqual(os.path.basename(second.workspace), os.path.basename(first.workspace))
            self.assertNotEqual(second.workspace, first.workspace)
            drops_once(second, 1)
            with second:
                second.tmux.wait_until(lambda sc: os.path.exists(second.lock_path()), timeout=15,
                                       what="the second lock file")
                second.wait_for("Stream restored.")
                self.assertNotEqual(second.lock_path(), first.lock_path())
                locks = sorted(os.listdir(os.path.dirname(first.lock_path())))
                self.assertEqual(locks, sorted(os.path.basename(p) for p in (first.lock_path(), second.lock_path())))
                # The first surface is still up and still holds its own workspace's session.
                self.assertEqual(first.tmux.flag("pane_dead"), "0")
                with open(first.lock_path()) as f:
                    self.assertEqual(f.read(), first_lock)
                first.wait_for("● ready")
                second.keys("C-c")
                self.assertEqual(second.tmux.wait_exit(), 0)
            self.assertTrue(os.path.exists(first.lock_path()))
            first.keys("C-c")
            self.assertEqual(first.tmux.wait_exit(), 0)
            self.assertFalse(os.path.exists(first.lock_path()))

if __name__ == "__main__":
    unittest.main()
