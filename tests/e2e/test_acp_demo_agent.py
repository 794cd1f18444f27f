"""The scripted ACP agent of scripts/demo.sh --acp: one prompt shows the whole ACP path (a plan,
live command output, an approval with its diff, a Markdown reply) through korvane-acp."""

import os
import unittest

from harness import require_tmux
from surface import Surface
from test_acp_agent import AGENT_DIR, require_agent


class AcpDemoAgentTest(unittest.TestCase):
    def setUp(self):
        require_tmux()
        require_agent()

    def test_one_prompt_shows_the_whole_path(self):
        agent = "node '%s'" % os.path.join(os.path.abspath(AGENT_DIR), "demo_agent.mjs")
        with Surface(args=["-agent", agent]) as s:
            with open(os.path.join(s.workspace, "NOTES.md"), "w") as f:
                f.write("# Notes\n")
            s.wait_for("Runtime ready · Scripted · Demo Agent 1.0", timeout=60)
            s.type("remember the milk")
            s.keys("Enter")
            screen = s.wait_for("APPROVE TOOL", timeout=30)
            self.assertIn("+- remember the milk", screen)
            s.keys("y")
            screen = s.wait_for("came from me over ACP", timeout=30)
            self.assertIn("◆ Demo Agent", screen)
            self.assertNotIn("## Done", screen)  # drawn as Markdown, not as its source
            # The plan and the tool card, under the dialog while it was open, are pages up.
            seen = set()
            for _ in range(4):
                s.keys("PageUp")
                s.tmux.wait_until(lambda sc: "turns 1" in sc, 5, "the stream paged")
                seen |= {w for w in ("▣ PLAN", "EXECUTE  List the files") if w in s.screen()}
            self.assertEqual(seen, {"▣ PLAN", "EXECUTE  List the files"})
            with open(os.path.join(s.workspace, "NOTES.md")) as f:
                self.assertEqual(f.read(), "# Notes\n- remember the milk\n")


if __name__ == "__main__":
    unittest.main()
