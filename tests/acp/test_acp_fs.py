"""korvane-acp's file services against a hostile agent (hostile_fs_agent.mjs): a folder swapped
with a link to outside the workspace while the agent reads and writes through it, and a FIFO
that must not stall the runtime."""

import ctypes
import json
import os
import subprocess
import sys
import unittest

from test_acp import HERE, AcpTest, texts

HOSTILE = os.path.join(HERE, "hostile_fs_agent.mjs")

# Exchanges two names with renameat2(RENAME_EXCHANGE) until stopped; prints how many times.
SWAPPER = r"""
import ctypes, signal, sys
libc = ctypes.CDLL(None, use_errno=True)
a, b = sys.argv[1].encode(), sys.argv[2].encode()
n = 0
def stop(*_):
    print(n, flush=True)
    sys.exit(0)
signal.signal(signal.SIGTERM, stop)
print("ready", flush=True)
while True:
    if libc.renameat2(-100, a, -100, b, 2) == 0:
        n += 1
"""


def snapshot(folder):
    """Every name below `folder` with its bytes (None for a folder)."""
    out = {}
    for top, dirs, files in os.walk(folder):
        for name in dirs:
            out[os.path.relpath(os.path.join(top, name), folder)] = None
        for name in files:
            with open(os.path.join(top, name), "rb") as f:
                out[os.path.relpath(os.path.join(top, name), folder)] = f.read()
    return out


class HostileFs(AcpTest):
    def start_hostile(self):
        return self.start(agent=["node", HOSTILE, "--log", os.path.join(self.tmp, "agent.log")])

    def reply(self, prompt):
        frames = self.rt.turn(prompt)
        return json.loads(texts(frames, "token")[0])

    def test_a_folder_swapped_for_a_link_never_leads_outside(self):
        if not hasattr(ctypes.CDLL(None), "renameat2"):
            self.skipTest("no renameat2 in this C library")
        outside = os.path.join(self.tmp, "outside")
        os.mkdir(outside)
        with open(os.path.join(outside, "secret.txt"), "w") as f:
            f.write("CANARY\n")
        os.mkdir(os.path.join(self.ws, "sw"))
        with open(os.path.join(self.ws, "sw", "secret.txt"), "w") as f:
            f.write("inside\n")
        os.symlink(outside, os.path.join(self.ws, "swl"))
        before = snapshot(outside)
        self.start_hostile()
        swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, os.path.join(self.ws, "sw"),
                                    os.path.join(self.ws, "swl")], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(swapper.stdout.readline().strip(), "ready")
            counts = self.reply("swap 400")
        finally:
            swapper.terminate()
            swaps = int(swapper.communicate(timeout=20)[0].strip() or 0)
        self.assertGreater(swaps, 0)
        self.assertEqual(counts["leaked"], 0, counts)
        self.assertEqual(counts["readOk"] + counts["readErr"], 400)
        self.assertEqual(snapshot(outside), before)
        left = [os.path.join(top, n) for top, dirs, files in os.walk(self.tmp) for n in dirs + files
                if n.startswith(".korvane-acp-")]
        self.assertEqual(left, [])

    def test_a_fifo_is_refused_without_stalling(self):
        os.mkfifo(os.path.join(self.ws, "fifo"))
        self.start_hostile()
        got = self.reply("fifo")
        self.assertEqual(got["fifo"]["code"], -32602)
        self.assertEqual(got["fifo"]["message"], os.path.realpath(self.ws) + "/fifo is not a regular file")
        self.assertEqual(got["after"], {"content": "alpha\nbeta\n"})


if __name__ == "__main__":
    unittest.main()
