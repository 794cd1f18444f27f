"""korvane-tui -agent: a whole turn with an ACP agent (the scripted SDK agent of tests/acp)
through korvane-acp, as a user sees it: an approval with its diff, live tool output, a reply."""

import os
import re
import shutil
import unittest

from harness import require_tmux
from surface import Surface

AGENT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "acp")


def require_agent():
    if shutil.which("node") is None:
        raise unittest.SkipTest("node is not installed")
    if not os.path.isdir(os.path.join(AGENT_DIR, "node_modules", "@agentclientprotocol")):
        raise unittest.SkipTest("run `npm ci` in tests/acp first (scripts/test.sh does)")


class AcpAgentTest(unittest.TestCase):
    def setUp(self):
        require_tmux()
        require_agent()

    def test_a_turn_with_an_approval_a_diff_and_live_output(self):
        log = "agent.log"
        agent = "node '%s' --log %s" % (os.path.join(os.path.abspath(AGENT_DIR), "agent.mjs"), log)
        # The option wins over KORVANE_RUNTIME_CMD, which Surface points at the demo runtime.
        with Surface(args=["-agent", agent]) as s:
            with open(os.path.join(s.workspace, "hello.txt"), "w") as f:
                f.write("hello\n")
            s.wait_for("Runtime ready · Fast", timeout=60)
            s.type("e2e")
            s.keys("Enter")
            screen = s.wait_for("APPROVE TOOL", timeout=30)
            self.assertIn("Write hello.txt", screen)
            self.assertIn("path", screen)
            s.keys("y")
            s.wait_for("compiling hello", timeout=30)
            # The command heads its output; live, the first line shows while the command still runs.
            last_line = re.compile(r"│\s+check passed\s")
            screen = s.screen()
            self.assertIn("$ sh -c 'echo compiling hello; sleep 1.5; echo check passed'", screen)
            self.assertIsNone(last_line.search(screen), screen)
            s.tmux.wait_until(lambda sc: last_line.search(sc), 30, "the command's last line")
            screen = s.wait_for("All done: hello.txt says hello world.", timeout=30)
            self.assertIn("+hello world", screen)
            # Shown for the approval; the agent's write of the same text does not repeat it.
            self.assertEqual(screen.count("DIFF hello.txt"), 1, screen)
            self.assertIn("-hello", screen)
            with open(os.path.join(s.workspace, "hello.txt")) as f:
                self.assertEqual(f.read(), "hello world\n")
            with open(os.path.join(s.workspace, log)) as f:
                violations = [l for l in f if l.startswith("VIOLATION")]
            self.assertEqual(violations, [])


if __name__ == "__main__":
    unittest.main()
