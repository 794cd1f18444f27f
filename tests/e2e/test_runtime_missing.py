"""A surface whose runtime cannot be found, or dies at once on its first start: an error entry
names the command tried and the end of its standard error and says how to choose a runtime;
the recovery panel keeps its own texts."""

import os
import re
import shutil
import stat
import tempfile
import unittest

from harness import require_tmux
from surface import Surface


def flat(screen):
    """The screen's text with box borders gone and runs of white space as one blank, so a
    wrapped sentence reads whole."""
    return re.sub(r"\s+", " ", re.sub(r"[│╭╮╰╯─]", " ", screen))


class RuntimeMissingTest(unittest.TestCase):
    def setUp(self):
        require_tmux()

    def test_a_runtime_that_dies_at_once_is_named_with_its_last_words(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder, True)
        script = os.path.join(folder, "bad-runtime")
        with open(script, "w") as f:
            f.write("#!/bin/sh\necho 'No module named korvane' >&2\nexit 1\n")
        os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
        with Surface(width=80, height=60, env={"KORVANE_RUNTIME_CMD": script}) as s:
            s.wait_for("Its standard error ended with", timeout=30)
            text = flat(s.screen())
            self.assertIn("The runtime ended before it answered: %s (exit status 1)." % script, text)
            self.assertIn("Choose one with -agent 'COMMAND'", text)
            self.assertIn("KORVANE_RUNTIME_CMD (a runtime of your own)", text)
            self.assertIn("KORVANE_RUNTIME_CMD=korvane-demo-runtime korvane-tui", text)
            self.assertIn("ended with: No module named korvane", text)
            # The panel says what it always said.
            self.assertIn("What happened exit status 1", text)
            # Said once, not again on every attempt: the checks may pause the retries, so the
            # second attempt is asked for.
            s.wait_for("[r] retry now", timeout=30)
            s.keys("r")
            s.tmux.wait_until(lambda sc: "(pass 2)" in sc or sc.count("The runtime process ended.") >= 2, 30,
                              "a second attempt")
            self.assertEqual(flat(s.screen()).count("ended before it answered"), 1)

    def test_a_runtime_that_cannot_be_found_is_named(self):
        with Surface(width=80, height=60, env={"KORVANE_RUNTIME_CMD": "/nonexistent/korvane-runtime"}) as s:
            s.wait_for("Choose one with", timeout=30)
            text = flat(s.screen())
            self.assertIn("Could not start the runtime:", text)
            self.assertIn("The runtime could not be started: /nonexistent/korvane-runtime.", text)


if __name__ == "__main__":
    unittest.main()
