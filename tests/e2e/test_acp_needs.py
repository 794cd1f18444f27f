"""korvane-tui -agent with what real agents need: a login chosen in a picker before the session,
and the files mentioned from the `@` list and pasted image paths sent beside the prompt."""

import os
import unittest

from harness import require_tmux
from surface import Surface
from test_acp_agent import AGENT_DIR, require_agent

AGENT = os.path.join(os.path.abspath(AGENT_DIR), "agent.mjs")
PNG = b"\x89PNG\r\n\x1a\n" + b"\0" * 24


def violations(s, log):
    with open(os.path.join(s.workspace, log)) as f:
        return [l for l in f if l.startswith("VIOLATION")]


class AcpNeedsTest(unittest.TestCase):
    def setUp(self):
        require_tmux()
        require_agent()

    def test_login_picker_a_failed_login_then_the_session(self):
        for width, height in ((120, 40), (80, 24)):
            with self.subTest(size="%dx%d" % (width, height)):
                agent = "node '%s' --log agent.log --auth-required --key-login" % AGENT
                with Surface(width=width, height=height, args=["-agent", agent]) as s:
                    screen = s.wait_for("LOG IN — THE AGENT NEEDS IT TO START", timeout=60)
                    self.assertIn("Log in with a browser  run `test-agent login`", screen)
                    self.assertIn("Use an API key  reads TEST_AGENT_KEY", screen)
                    s.keys("Down")
                    s.keys("Enter")
                    # Offered again, the failed one says why.
                    screen = s.wait_for("failed: TEST_AGENT_KEY is not set", timeout=30)
                    self.assertIn("▸ · Log in with a browser", screen)
                    s.keys("Enter")
                    # The session started: its model and mode fill the header.
                    s.wait_for("Fast │ code", timeout=30)
                    self.assertNotIn("LOG IN", s.screen())
                    s.type("hello")
                    s.keys("Enter")
                    s.wait_for("echo: hello", timeout=30)
                    self.assertEqual(violations(s, "agent.log"), [])

    def test_a_mention_and_a_pasted_image_path_go_beside_the_text(self):
        agent = "node '%s' --log agent.log --images" % AGENT
        with Surface(args=["-agent", agent]) as s:
            with open(os.path.join(s.workspace, "notes.txt"), "w") as f:
                f.write("alpha\n")
            pic = os.path.join(s.dir, "shot.png")
            with open(pic, "wb") as f:
                f.write(PNG)
            s.wait_for("Runtime ready", timeout=60)
            s.type("blocks @notes")
            s.wait_for("notes.txt", timeout=30)
            s.keys("Tab")
            s.tmux.send_raw(b"\x1b[200~" + pic.encode() + b"\x1b[201~")
            s.wait_for("shot.png", timeout=10)
            s.keys("Enter")
            screen = s.wait_for("image:image/png:%d" % len(PNG), timeout=30)
            self.assertIn("link:notes.txt:file://", screen)
            self.assertEqual(violations(s, "agent.log"), [])

    def test_an_image_from_the_clipboard(self):
        agent = "node '%s' --log agent.log --images" % AGENT
        s = Surface(args=["-agent", agent])
        # A clipboard program of the test's own, first on the search path.
        bindir = os.path.join(s.dir, "bin")
        os.makedirs(bindir)
        with open(os.path.join(s.dir, "clip.png"), "wb") as f:
            f.write(PNG)
        with open(os.path.join(bindir, "wl-paste"), "w") as f:
            f.write("#!/bin/sh\nexec cat '%s'\n" % os.path.join(s.dir, "clip.png"))
        os.chmod(os.path.join(bindir, "wl-paste"), 0o755)
        # (tmux gives a new pane its own PATH, so it is set on the command line.)
        s.command = ["env", "PATH=" + bindir + os.pathsep + os.environ["PATH"]] + s.command
        with s:
            s.wait_for("Runtime ready", timeout=60)
            s.type("blocks ")
            s.keys("M-v")
            s.wait_for("blocks [image 1]", timeout=10)
            s.keys("Enter")
            s.wait_for("blocks image:image/png:%d" % len(PNG), timeout=30)
            self.assertEqual(violations(s, "agent.log"), [])


if __name__ == "__main__":
    unittest.main()
