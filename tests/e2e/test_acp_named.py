"""korvane-tui -agent: the agent korvane-acp drives is named in the header, the ready notice and
its replies; the connection says "starting" until the agent's session exists and never "ready"
beside an agent that could not start; no token count the agent never reported is shown."""

import os
import unittest

from harness import require_tmux
from surface import Surface
from test_acp_agent import AGENT_DIR, require_agent


def agent_line(*args):
    return "node '%s' %s" % (os.path.join(os.path.abspath(AGENT_DIR), "agent.mjs"), " ".join(args))


class AcpNamedTest(unittest.TestCase):
    def setUp(self):
        require_tmux()
        require_agent()

    def test_the_agent_is_named_and_starting_until_its_session_exists(self):
        with Surface(args=["-agent", agent_line("--title", "'Test Agent'", "--session-delay", "1500")]) as s:
            screen = s.wait_for("◌ starting", timeout=60)
            self.assertIn("STARTING", screen)
            self.assertNotIn("● ready", screen)
            self.assertNotIn("connected", screen)
            s.wait_for("Runtime ready · Fast · Test Agent 0.1", timeout=60)
            screen = s.wait_for("Test Agent 0.1 │ Fast │ code │● ready")
            s.type("hi there")
            s.keys("Enter")
            screen = s.wait_for("echo: hi there", timeout=30)
            self.assertIn("◆ Test Agent", screen)
            self.assertNotIn("◆ korvane", screen)
            s.tmux.resize(80, 24)
            screen = s.wait_for("Test Agent 0.1 │")
            self.assertIn("◆ Test Agent", screen)

    def test_an_agent_that_cannot_start_never_reads_ready(self):
        with Surface(args=["-agent", "no-such-agent-here --acp"]) as s:
            screen = s.wait_for("Could not start the agent", timeout=30)
            screen = s.wait_for("✖ not started")
            self.assertIn("NOT STARTED", screen)
            self.assertNotIn("● ready", screen)
            self.assertNotIn("connected", screen)
            self.assertIn("not started", screen.split("▸ MODEL")[1])

    def test_no_token_count_the_agent_never_reported(self):
        with Surface(args=["-agent", agent_line()]) as s:
            s.wait_for("Runtime ready · Fast", timeout=60)
            s.type("usage")
            s.keys("Enter")
            s.wait_for("Counting.", timeout=30)
            # Usage only under _meta gives no counts; the context window is the agent's figure.
            screen = s.wait_for("Ctx    1.2k/200k")
            self.assertIn("In     —", screen)
            self.assertIn("Out    —", screen)
            self.assertNotIn("In     0", screen)
            s.type("usage-reported")
            s.keys("Enter")
            screen = s.wait_for("In     1.5k", timeout=30)
            self.assertIn("Out    250", screen)


if __name__ == "__main__":
    unittest.main()
