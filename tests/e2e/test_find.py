"""Finding things: the prompt history kept between runs and searched backwards (Alt+R), and the
find prompt over the transcript (Ctrl+F)."""

import json
import os
import shutil
import stat
import tempfile
import time
import unittest

from harness import bin_path, loopback_only
from surface import Surface

READY = '{"t":"ready","v":1,"route":"test/route","session":"s-1","mode":"agent"}\n'


def answer(text, turns):
    return ("wait prompt\n" '{"t":"turn_start","v":1}\n'
            + '{"t":"token","v":1,"text":%s}\n' % json.dumps(text)
            + '{"t":"turn_end","v":1,"turns":%d}\n' % turns)


def long_reply():
    rows = ["row %d" % i for i in range(300)]
    rows[3] = "row 3 the Zebra crossing"
    rows[250] = "row 250 a zebra again"
    return "\n".join(rows)


def wait_until(predicate, what, timeout=10):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class History(unittest.TestCase):
    def test_history_survives_a_restart_and_is_searched_backwards(self):
        state = tempfile.mkdtemp(prefix="korvane-state-")
        self.addCleanup(shutil.rmtree, state, True)
        first = Surface(scenario="wait hello\n" + READY + answer("one", 1) + answer("two", 2),
                        env={"XDG_STATE_HOME": state})
        with first:
            first.wait_for("test/route")
            first.type("first prompt")
            first.keys("Enter")
            first.wait_for("turns 1")
            first.type("second")
            first.keys("M-Enter")
            first.type("line two")
            first.keys("Enter")
            first.wait_for("turns 2")
        folder = os.path.join(state, "korvane", "history")
        files = os.listdir(folder)
        self.assertEqual(len(files), 1)
        path = os.path.join(folder, files[0])
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        with open(path) as f:
            self.assertEqual([json.loads(l)["text"] for l in f], ["first prompt", "second\nline two"])
        # A line another program mangled is skipped with one notice.
        with open(path, "a") as f:
            f.write("not json\n")

        second = Surface(scenario="wait hello\n" + READY + "wait never\n",
                         env={"XDG_STATE_HOME": state})
        # The first surface's folder went with it; the same path names the same history.
        os.makedirs(first.workspace)
        self.addCleanup(shutil.rmtree, first.dir, True)
        second.command = loopback_only([bin_path("korvane-tui"), "-workspace", first.workspace])
        with second:
            second.wait_for("test/route")
            second.wait_for("The prompt history skipped 1 line")
            second.keys("M-r")
            second.wait_for("(history) ``: second ⏎ line two")
            second.type("first")
            second.wait_for("(history) `first`: first prompt")
            second.keys("Enter")
            second.wait_gone("(history)")
            second.wait_for("PROMPT │ 12 chars")
            self.assertIn("│   first prompt", second.screen())
            # Esc leaves the prompt as it was; Alt+R again goes to older matches.
            second.keys("M-r")
            second.type("i")
            second.wait_for("(history) `i`: second ⏎ line two")
            second.keys("M-r")
            second.wait_for("(history) `i`: first prompt")
            second.type("xyz")
            second.wait_for("(history) `ixyz`: no match")
            second.keys("Escape")
            second.wait_gone("(history)")
            self.assertIn("│   first prompt", second.screen())
            time.sleep(0.3)
            self.assertEqual([f for f in second.received() if f.get("t") in ("prompt", "command")], [])

    def test_history_off_keeps_nothing(self):
        state = tempfile.mkdtemp(prefix="korvane-state-")
        self.addCleanup(shutil.rmtree, state, True)
        s = Surface(scenario="wait hello\n" + READY + answer("one", 1),
                    env={"KORVANE_HISTORY": "off", "XDG_STATE_HOME": state})
        with s:
            s.wait_for("test/route")
            s.type("secret prompt")
            s.keys("Enter")
            s.wait_for("turns 1")
        self.assertEqual(os.listdir(state), [])


class Find(unittest.TestCase):
    def test_find_marks_counts_steps_and_restores(self):
        s = Surface(scenario="wait hello\n" + READY + answer(long_reply(), 1))
        with s:
            s.wait_for("test/route")
            s.type("go")
            s.keys("Enter")
            s.wait_for("turns 1")
            s.wait_for("row 299")
            s.keys("C-f")
            s.wait_for("Find:")
            s.type("zebra")
            s.wait_for("Find: zebra  2/2")
            self.assertIn("row 250 a zebra again", s.screen())
            marked = s.tmux.capture(escapes=True)
            self.assertRegex(marked, r"\x1b\[[0-9;]*7m[^\x1b]*zebra")
            s.keys("Enter")
            s.wait_for("Find: zebra  1/2")
            s.wait_for("row 3 the Zebra crossing")
            s.keys("Down")
            s.wait_for("Find: zebra  2/2")
            # An upper-case letter makes the search exact.
            for _ in range(5):
                s.keys("BSpace")
            s.type("Zebra")
            s.wait_for("Find: Zebra  1/1")
            s.keys("Escape")
            s.wait_gone("Find:")
            s.wait_for("row 299")
            self.assertNotIn("Zebra crossing", s.screen())

    def test_a_streaming_reply_does_not_move_the_stream_while_find_is_open(self):
        stream = "".join('{"t":"token","v":1,"text":"\\ntail %d"}\nsleep 150\n' % i for i in range(20))
        scenario = ("wait hello\n" + READY + answer(long_reply(), 1)
                    + "wait prompt\n" '{"t":"turn_start","v":1}\n' + stream
                    + '{"t":"turn_end","v":1,"turns":2}\n')
        s = Surface(scenario=scenario)
        with s:
            s.wait_for("test/route")
            s.type("go")
            s.keys("Enter")
            s.wait_for("turns 1")
            s.type("more")
            s.keys("Enter")
            s.wait_for("tail 1")
            s.keys("C-f")
            s.type("Zebra")
            s.wait_for("Find: Zebra  1/1")
            s.wait_for("turns 2")  # the reply went on growing meanwhile ...
            screen = s.screen()
            self.assertIn("row 3 the Zebra crossing", screen)  # ... but stays where the match is
            self.assertNotIn("tail 19", screen)
            s.keys("Escape")
            s.wait_for("tail 19")


class Mentions(unittest.TestCase):
    def test_at_lists_filters_inserts_and_esc_keeps_the_text(self):
        s = Surface(scenario="wait hello\n" + READY + "wait never\n")
        for f in ["src/core/process.cpp", "src/ui/view.cpp", "docs/read me.md", "node_modules/x/index.js",
                  ".hidden/secret.txt"]:
            path = os.path.join(s.workspace, f)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "w").close()
        with s:
            s.wait_for("test/route")
            s.type("look at @")
            s.wait_for("@ FILES")
            s.wait_for("src/core/process.cpp")
            s.type("proc")
            s.wait_gone("src/ui/view.cpp")
            screen = s.screen()
            self.assertIn("› src/core/process.cpp", screen)
            self.assertNotIn("node_modules", screen)
            s.keys("Tab")
            s.wait_gone("@ FILES")
            s.wait_for("look at @src/core/process.cpp")
            # A path with a blank is quoted; Enter takes the chosen row.
            s.type("and @readme")
            s.wait_for("› docs/read me.md")
            s.keys("Enter")
            s.wait_for('@"docs/read me.md"')
            # Esc closes the list and keeps what was typed.
            s.type("@vie")
            s.wait_for("› src/ui/view.cpp")
            s.keys("Escape")
            s.wait_gone("@ FILES")
            self.assertIn("@vie", s.screen())
            self.assertEqual([f for f in s.received() if f.get("t") in ("prompt", "command")], [])
            # The hidden folder is never offered.
            s.type(" @secret")
            s.wait_for("no file matches")


if __name__ == "__main__":
    unittest.main()
