"""Replies drawn as Markdown for a runtime that declares it, and as plain text for one that does not."""

import json
import unittest

from surface import Surface


def scenario(capabilities, text):
    ready = {"t": "ready", "v": 1, "route": "test/route", "session": "s-1", "mode": "agent",
             "capabilities": capabilities}
    return ("wait hello\n" + json.dumps(ready) + "\nwait prompt\n" +
            '{"t":"turn_start","v":1}\n' + json.dumps({"t": "token", "v": 1, "text": text}) + "\n" +
            '{"t":"turn_end","v":1,"turns":1}\n')


REPLY = "Use **bold** and `code`:\n\n```\nx = 1\n```\n"


class DemoReply(unittest.TestCase):
    def run_turn(self, width, height):
        with Surface(width=width, height=height, runtime_args=["--markdown"]) as s:
            s.wait_for("● ready")
            s.type("fix the login bug")
            s.keys("Enter")
            s.wait_for("apply_patch", timeout=30)
            s.type("y")
            screen = s.wait_for("turns 1", timeout=30)
            s.wait_for("for more.", timeout=10)
            return s.tmux.capture()

    def test_every_element_at_both_sizes(self):
        for width, height in ((120, 40), (80, 24)):
            with self.subTest(size="%dx%d" % (width, height)):
                screen = self.run_turn(width, height)
                # The source's marks are gone; the elements are drawn.
                for mark in ("```", "**", "~~", "- [x]", "|---", "](http"):
                    self.assertNotIn(mark, screen)
                self.assertIn("See the guide (https://commonmark.org/help/) or https://example.com/docs", screen)
                self.assertIn("─" * 20, screen)
                self.assertRegex(screen, r"│ tests\s+│ passed\s+│\s+1\.2 s │")
                for line in screen.splitlines():
                    self.assertLessEqual(len(line), width)


class PlainRuntime(unittest.TestCase):
    def test_plain_runtime_shows_the_text_as_sent(self):
        with Surface(scenario=scenario(["tools"], REPLY)) as s:
            s.wait_for("● ready")
            s.type("go")
            s.keys("Enter")
            screen = s.wait_for("turns 1")
            self.assertIn("Use **bold** and `code`:", screen)
            self.assertIn("```", screen)

    def test_declared_markdown_is_drawn(self):
        with Surface(scenario=scenario(["tools", "markdown"], REPLY)) as s:
            s.wait_for("● ready")
            s.type("go")
            s.keys("Enter")
            screen = s.wait_for("turns 1")
            self.assertIn("Use bold and code:", screen)
            self.assertIn("▎ x = 1", screen)
            self.assertNotIn("```", screen)

    def test_setting_off_wins_over_the_runtime(self):
        with Surface(scenario=scenario(["markdown"], REPLY), env={"KORVANE_MARKDOWN": "off"}) as s:
            s.wait_for("● ready")
            s.type("go")
            s.keys("Enter")
            screen = s.wait_for("turns 1")
            self.assertIn("Use **bold** and `code`:", screen)


if __name__ == "__main__":
    unittest.main()
