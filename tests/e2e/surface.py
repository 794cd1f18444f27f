"""Shared set-up for end-to-end tests of the real korvane-tui against the demo runtime."""

import json
import os
import tempfile
import time

from harness import Tmux, bin_path, loopback_only

UNIT_SEP = "\x1f"


def lock_path(home, workspace):
    """The session lock of a workspace: its folder name, "-" and the FNV-1a 64 hash of its path."""
    h = 0xcbf29ce484222325
    for b in os.fsencode(workspace):
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    name = "".join(c if c.isascii() and (c.isalnum() or c in "-_") else "-"
                   for c in os.path.basename(workspace.rstrip("/")))
    return os.path.join(home, ".korvane", "locks", "%s-%016x.lock" % (name, h))


class Surface:
    """korvane-tui in tmux, talking to korvane-demo-runtime, with what the runtime received
    recorded to a file. Use as a context manager."""

    def __init__(self, width=120, height=40, scenario=None, runtime_args=(), args=(), env=None,
                 workspace_name="myproj"):
        self.tmux = Tmux(width=width, height=height)
        self.dir = self.tmux.dir
        self.workspace = os.path.join(self.dir, workspace_name)
        os.makedirs(self.workspace, exist_ok=True)
        self.record = os.path.join(self.dir, "received.jsonl")
        runtime = [bin_path("korvane-demo-runtime"), "--delay-ms", "5", "--record", self.record]
        if scenario is not None:
            path = os.path.join(self.dir, "scenario.txt")
            with open(path, "w") as f:
                f.write(scenario)
            runtime += ["--scenario", path]
        runtime += list(runtime_args)
        self.env = {
            "KORVANE_RUNTIME_CMD": UNIT_SEP.join(runtime),
            "KORVANE_BOOT_SKIP": "1",
            "KORVANE_PROBE_ADDRS": "127.0.0.1:9",
            "KORVANE_AGENT_WS_URL": "ws://127.0.0.1:9/stream",
            "TERM": "xterm-256color",
            "COLORTERM": "truecolor",
        }
        self.env.update(env or {})
        self.command = loopback_only([bin_path("korvane-tui"), "-workspace", self.workspace] + list(args))

    def __enter__(self):
        self.tmux.start(self.command, env=self.env)
        return self

    def __exit__(self, *exc):
        self.tmux.kill()
        return False

    def lock_path(self):
        return lock_path(self.env.get("HOME", self.dir), self.workspace)

    # -- what the runtime received ----------------------------------------------------------

    def received(self):
        try:
            with open(self.record) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def received_lines(self):
        try:
            with open(self.record) as f:
                return [line.rstrip("\n") for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait_received(self, predicate, timeout=10, what="a frame"):
        deadline = time.monotonic() + timeout
        while True:
            frames = self.received()
            if any(predicate(f) for f in frames):
                return frames
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s; received: %s\nscreen:\n%s"
                                     % (what, frames, self.tmux.capture()))
            time.sleep(0.05)

    def wait_kind(self, kind, timeout=10):
        return self.wait_received(lambda f: f.get("t") == kind, timeout, "a %r frame" % kind)

    # -- shortcuts --------------------------------------------------------------------------

    def wait_for(self, text, timeout=10):
        return self.tmux.wait_for(text, timeout)

    def wait_gone(self, text, timeout=10):
        return self.tmux.wait_gone(text, timeout)

    def type(self, text):
        self.tmux.type(text)

    def keys(self, *names):
        self.tmux.send_keys(*names)

    def screen(self):
        return self.tmux.capture()
