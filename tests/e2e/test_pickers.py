"""The ways into the pickers, as a user meets them in tmux (where Ctrl+M is Enter): "/mode",
"/model" and "/sessions" typed alone open them for korvane-acp, which asks for it in its ready
frame, while the demo runtime still gets them as commands; a click on the header's route or mode
opens its picker for both; the help lists the commands only where they open the pickers."""

import json
import os
import re
import shutil
import unittest

from harness import require_tmux
from surface import Surface

AGENT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "acp")


def sgr_click(x, y):
    """A left press and release at 0-based cell (x, y), as an SGR mouse report."""
    return ("\x1b[<0;%d;%dM\x1b[<0;%d;%dm" % (x + 1, y + 1, x + 1, y + 1)).encode()


def header_column(screen, text):
    """The column of `text` in the header row (all of it single-cell text but the wordmark's ⚡,
    which takes two cells)."""
    row = screen.split("\n")[0]
    at = row.rfind(" " + text + " │")
    assert at >= 0, "%r not in the header: %r" % (text, row)
    return at + 1 + row[:at].count("⚡")


class PickersTest(unittest.TestCase):
    def setUp(self):
        require_tmux()

    def open_and_close(self, s, title, rows):
        s.wait_for(title, timeout=20)
        for row in rows:
            s.wait_for(row, timeout=20)
        s.keys("Escape")
        s.wait_gone(title)

    def test_an_acp_agent_gets_the_pickers_from_slash_commands_and_the_header(self):
        if shutil.which("node") is None:
            raise unittest.SkipTest("node is not installed")
        if not os.path.isdir(os.path.join(AGENT_DIR, "node_modules", "@agentclientprotocol")):
            raise unittest.SkipTest("run `npm ci` in tests/acp first (scripts/test.sh does)")
        log = "agent.log"
        agent = "node '%s' --log %s" % (os.path.join(os.path.abspath(AGENT_DIR), "agent.mjs"), log)
        with Surface(height=50, args=["-agent", agent]) as s:
            s.wait_for("Runtime ready · Fast", timeout=60)
            for typed, title, rows in (("/mode", "WORKFLOW MODE", ["Code", "Plan"]),
                                       ("/MODEL", "MODEL ROUTE", ["Fast", "Deep"]),
                                       ("/sessions", "SESSIONS", [])):
                s.type(typed)
                s.keys("Enter")
                self.open_and_close(s, title, rows)
            # A choice from the picker still goes out as the command it always was.
            s.type("/mode")
            s.keys("Enter")
            s.wait_for("Plan", timeout=20)
            s.keys("Down", "Enter")
            s.tmux.wait_until(lambda sc: " plan │" in sc.split("\n")[0], 20, "the mode plan in the header")
            screen = s.screen()
            s.tmux.send_raw(sgr_click(header_column(screen, "Fast"), 0))
            self.open_and_close(s, "MODEL ROUTE", ["Deep"])
            s.tmux.send_raw(sgr_click(header_column(screen, "plan") + 2, 0))
            self.open_and_close(s, "WORKFLOW MODE", ["Code"])
            # The help says so, after the keys.
            s.keys("?")
            screen = s.wait_for("COMMANDS & KEYS")
            for row in ("/model      model route picker", "/sessions   session picker",
                        "/mode       workflow mode picker", "Click       route or mode in header"):
                self.assertIn(row, screen)
            s.keys("Escape")
            s.wait_gone("COMMANDS & KEYS")
            with open(os.path.join(s.workspace, log)) as f:
                received = f.read()
            # None of the three reached the agent as a prompt; the picker's choice did as a mode.
            self.assertNotIn('"text":"/mode"', received)
            self.assertNotIn('"text":"/MODEL"', received)
            self.assertNotIn('"text":"/sessions"', received)
            self.assertIn('"session/set_mode"', received)

    def test_a_plain_runtime_gets_the_commands_and_the_header_opens_its_pickers(self):
        with Surface(height=50) as s:
            s.wait_for("● ready", timeout=20)
            s.type("/mode")
            s.keys("Enter")
            # The demo runtime answers "/mode" with its list itself.
            s.wait_received(lambda f: f.get("t") == "command" and f.get("text") == "/mode", what="/mode sent")
            self.open_and_close(s, "WORKFLOW MODE", ["review"])
            requests = [f for f in s.received() if f.get("t") == "request_list"]
            self.assertEqual(requests, [])
            screen = s.screen()
            route, mode = re.search(r"(\S+(?: \S+)*) │ (\S+) │", screen.split("\n")[0]).groups()
            s.tmux.send_raw(sgr_click(header_column(screen, mode), 0))
            self.open_and_close(s, "WORKFLOW MODE", ["review"])
            s.wait_received(lambda f: f == {"t": "request_list", "v": 1, "what": "modes"}, what="request_list")
            s.tmux.send_raw(sgr_click(header_column(screen, route), 0))
            self.open_and_close(s, "MODEL ROUTE", ["korvane/deep"])
            s.wait_received(lambda f: f.get("t") == "request_list" and f.get("what") == "models", what="models")
            # Its help has the keys only, as it always had.
            s.keys("?")
            screen = s.wait_for("COMMANDS & KEYS")
            s.wait_for("Ctrl+G")
            for row in ("model route picker", "session picker", "workflow mode picker"):
                self.assertEqual(s.screen().count(row), 1, row)  # the key's row only
            self.assertNotIn("route or mode in header", s.screen())
            s.keys("Escape")
            self.assertEqual(json.dumps(s.received()).count('"/mode"'), 1)


if __name__ == "__main__":
    unittest.main()
