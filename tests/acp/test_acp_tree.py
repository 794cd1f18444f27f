"""korvane-acp ends every process an agent's command or the agent itself started, whatever its
group or session: at terminal/release, at terminal/kill and when the session ends.

The agent (tree_agent.mjs) starts trees whose processes each carry a number unique to the test
in their command lines; only those are looked for, so tests running alongside are never touched.
"""

import os
import random
import signal
import time
import unittest

from test_acp import HERE, TIMEOUT, AcpTest

TREE_AGENT = os.path.join(HERE, "tree_agent.mjs")


def marked(mark, sleeps_only=False):
    """The running processes (zombies have no command line) whose command line holds `mark`;
    with sleeps_only, the sleeps alone (the shells around them come and go)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                cmdline = f.read()
        except OSError:
            continue
        if mark.encode() in cmdline and (not sleeps_only or cmdline.startswith(b"sleep\0")):
            found.append(int(name))
    return found


def wait_sleeps(mark, n):
    deadline = time.monotonic() + TIMEOUT
    while len(marked(mark, True)) < n and time.monotonic() < deadline:
        time.sleep(0.01)
    return marked(mark, True)


class Trees(AcpTest):
    def test_nothing_outlives_its_end(self):
        cases = [
            # name, prompts that start the tree, processes it leaves, how it is ended
            ("release of a running terminal", ["create {m} stay"], 3, "release"),
            ("release of a terminal that exited", ["create {m} exit", "finish"], 2, "release"),
            ("kill of a running terminal", ["create {m} stay"], 3, "kill"),
            ("a terminal at shutdown", ["create {m} stay"], 3, "shutdown"),
            ("the agent's own at shutdown", ["detach {m}"], 1, "shutdown"),
        ]
        for name, prompts, count, end in cases:
            with self.subTest(name):
                mark = "%d%06d" % (os.getpid(), random.randrange(10**6))
                self.start(agent=["node", TREE_AGENT])
                self.rt.turn(prompts[0].format(m=mark))
                self.assertEqual(len(wait_sleeps(mark, count)), count)
                open(os.path.join(self.ws, mark), "w").close()  # the tree is in place
                for p in prompts[1:]:
                    self.rt.turn(p)
                if end == "shutdown":
                    self.rt.send("shutdown")
                    self.rt.proc.stdin.close()
                    self.assertEqual(self.rt.proc.wait(timeout=TIMEOUT), 0)
                else:
                    self.rt.turn(end)
                left = marked(mark)
                for pid in left:  # a failure leaves nothing behind to hold the test's output
                    os.kill(pid, signal.SIGKILL)
                self.assertEqual(left, [])
                self.rt.close()
                self.rt = None


if __name__ == "__main__":
    unittest.main()
