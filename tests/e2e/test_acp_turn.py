"""What a turn with an ACP agent looks like while it runs: the agent's own answers in the
approval dialog, tool cards that follow the agent, text typed during a turn queued for the next
one, and no reply that says it streams after it ended. Against the scripted SDK agent of
tests/acp through korvane-acp; the last case holds for a plain runtime too."""

import os
import re
import unittest

from harness import require_tmux
from surface import Surface
from test_acp_agent import AGENT_DIR, require_agent

READY = '{"t":"ready","v":1,"route":"test/route","session":"s-1","mode":"agent"}\n'


def agent_surface(width=120, height=40, env=None):
    agent = "node '%s' --log agent.log" % os.path.join(os.path.abspath(AGENT_DIR), "agent.mjs")
    return Surface(width=width, height=height, args=["-agent", agent], env=env)


def prompt(s, text):
    s.type(text)
    s.keys("Enter")


class AcpTurnTest(unittest.TestCase):
    def setUp(self):
        require_tmux()
        require_agent()

    def test_the_agents_options_and_cards_that_follow_it(self):
        for width, height in ((120, 40), (80, 24)):
            with self.subTest(size="%dx%d" % (width, height)), agent_surface(width, height) as s:
                s.wait_for("Fast", timeout=60)  # the model in the header: the session is there
                prompt(s, "card")
                screen = s.wait_for("APPROVE TOOL", timeout=30)
                for name in ("Always allow in project: tee *", "Allow for user", "Allow once", "Reject"):
                    self.assertIn(name, screen)
                self.assertRegex(screen, r"denies in 4m5\ds")
                self.assertIn("a allow always", screen)
                s.keys("a")  # the first "allow always" the agent offered
                screen = s.wait_for("Finished.", timeout=30)
                # An error reads whole, wrapped in its card.
                self.assertIn("END-OF-ERROR", screen)
                if height >= 40:
                    self.assertIn("Answer: always-project.", screen)
                    # The card took the title the agent sent later, names the kind as a word and
                    # says where it works.
                    self.assertIn("EXECUTE", screen)
                    self.assertIn("ls -la | tee listing.txt (List files…)", screen)
                    self.assertNotIn("kind=execute", screen)
                    self.assertIn("listing.txt:3", screen)
                s.tmux.wait_until(lambda sc: "●" in sc and "◌" not in sc, 10, "the turn's end")
                self.assertNotIn("…streaming", s.screen())

    def test_an_edit_shows_its_diff_and_n_rejects_once(self):
        with agent_surface() as s:
            s.wait_for("Runtime ready · Fast", timeout=60)
            prompt(s, "edit")
            screen = s.wait_for("APPROVE TOOL", timeout=30)
            self.assertIn("+gamma", screen)
            self.assertIn("-beta", screen)
            self.assertNotIn("old_string", screen)
            s.keys("n")
            s.wait_for("edit no", timeout=30)

    def test_text_typed_during_a_turn_waits_for_the_next(self):
        with agent_surface() as s:
            s.wait_for("Runtime ready · Fast", timeout=60)
            prompt(s, "long 2500")
            s.wait_for("working on it", timeout=30)
            prompt(s, "next please")
            screen = s.wait_for("queued for the next turn")
            self.assertNotIn("Task interrupted", screen)
            self.assertNotIn("Interrupt Amendment", screen)
            screen = s.wait_for("echo: next please", timeout=30)
            self.assertNotIn("queued for the next turn", screen)
            # Dropped with Esc, it never goes out.
            prompt(s, "long 2500")
            s.wait_for("working on it", timeout=30)
            prompt(s, "never mind")
            s.wait_for("queued for the next turn")
            s.keys("Escape")
            s.wait_gone("queued for the next turn")
            s.tmux.wait_until(lambda sc: sc.count("long turn over") == 2, 30, "the second turn's end")
            with open(os.path.join(s.workspace, "agent.log")) as f:
                self.assertNotIn("never mind", f.read())


class PlainSealTest(unittest.TestCase):
    def setUp(self):
        require_tmux()

    def test_no_reply_says_it_streams_after_its_turn(self):
        scenario = (
            "wait hello\n" + READY + "wait prompt\n"
            '{"t":"turn_start","v":1}\n'
            '{"t":"token","v":1,"text":"Let me look at the file first."}\n'
            '{"t":"tool_call","v":1,"id":"t1","name":"read","params":{"path":"a.txt"},"running":true}\n'
            '{"t":"tool_result","v":1,"id":"t1","name":"read","status":"ok","text":"contents"}\n'
            '{"t":"token","v":1,"text":"All read."}\n'
            '{"t":"turn_end","v":1,"turns":1}\n')
        with Surface(scenario=scenario) as s:
            s.wait_for("● ready")
            prompt(s, "go")
            screen = s.wait_for("All read.")
            s.tmux.wait_until(lambda sc: "…streaming" not in sc, 10, "every reply sealed")
            self.assertIn("Let me look at the file first.", screen)


if __name__ == "__main__":
    unittest.main()
