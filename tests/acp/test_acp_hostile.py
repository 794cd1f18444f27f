"""korvane-acp against broken and hostile agents (hostile.mjs, raw JSON-RPC): what such an agent
sends must neither stall korvane-acp nor reach the surface as it came."""

import json
import os
import time
import unittest
from unittest import mock

from test_acp import AcpTest, Runtime, TIMEOUT, texts

HOSTILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hostile.mjs")
MAX_FRAME = 1024 * 1024
# Guards for the tests that move tens of MiB (slow under sanitizers on a busy machine).
LONG = 180.0


class SizedRuntime(Runtime):
    """Also keeps each frame's encoded length, as "_bytes"."""

    def _read(self):
        for line in self.proc.stdout:
            f = json.loads(line)
            f["_bytes"] = len(line)
            self.frames.put(f)
        self.frames.put(None)


class HostileTest(AcpTest):
    def start_hostile(self, mode="", ready=True, env=None):
        log = os.path.join(self.ws, "..", "agent.log")
        agent = ["node", HOSTILE, "--log", log] + (["--mode", mode] if mode else [])
        with mock.patch.dict(os.environ, env or {}):
            self.rt = SizedRuntime(self.ws, agent=agent)
        self.rt.send("hello", surface="test", version="0")
        return self.rt.expect("ready") if ready else None

    def answers(self, got):
        """The answers the agent received, by the id of its request."""
        return {m["id"]: m for m in got if "id" in m and "method" not in m}


class Handshake(HostileTest):
    def test_an_agent_that_never_answers_fails_the_start_in_time(self):
        for mode, step in [("silent-init", "initialize"), ("silent-new", "session/new")]:
            with self.subTest(mode):
                self.start_hostile(mode, ready=False, env={"KORVANE_ACP_HANDSHAKE_MS": "5000"})
                self.rt.send("prompt", text="are you there")
                self.assertEqual(self.rt.expect("notice")["text"], "Waiting for the agent to start…")
                err = self.rt.expect("error")["message"]
                self.assertTrue(err.startswith("The agent did not answer %s within 5 s (node " % step), err)
                self.assertIn("hostile.mjs", err)
                self.assertIn("not answering on purpose", err)  # the end of its standard error
                self.rt.close()
                self.rt = None


class Stalls(HostileTest):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.ws, "big.txt"), "w") as f:
            f.write("x" * (1024 * 1024))

    def test_the_surface_is_served_while_the_agent_does_not_read(self):
        self.start_hostile()
        self.rt.send("prompt", text="flood 40")  # 40 MiB of answers the agent never reads
        self.rt.expect("turn_start")
        self.rt.send("request_list", what="commands")
        self.rt.expect("list", what="commands", timeout=LONG)
        self.rt.send("cancel")
        self.assertTrue(self.rt.expect("turn_end", timeout=LONG)["cancelled"])
        self.rt.send("shutdown")
        self.assertEqual(self.rt.proc.wait(timeout=TIMEOUT), 0)

    def test_an_agent_that_asks_and_never_reads_is_ended(self):
        self.start_hostile()
        self.rt.send("prompt", text="flood 100")
        self.assertTrue(self.rt.expect("turn_end", timeout=LONG)["failed"])
        err = self.rt.expect("error")["message"]
        self.assertTrue(err.startswith("The agent stopped reading what korvane-acp sends it"), err)
        self.assertEqual(self.rt.proc.wait(timeout=TIMEOUT), 1)


class Sizes(HostileTest):
    def test_no_frame_is_larger_than_the_bound(self):
        self.start_hostile()
        cases = [("bigtoken 5242880", "token"), ("bigwrite 600000", "diff")]
        for prompt, kind in cases:
            with self.subTest(prompt):
                start = len(self.rt.seen)
                self.rt.send("prompt", text=prompt)
                self.rt.expect("turn_end", timeout=LONG)
                frames = self.rt.seen[start:]
                self.assertEqual([f for f in frames if f["_bytes"] > MAX_FRAME], [])
                if kind == "token":
                    self.assertEqual("".join(texts(frames, "token")), "é" * (5242880 // 2))
                    self.assertGreater(len(texts(frames, "token")), 1)
                else:
                    diff = next(f for f in frames if f["t"] == "diff")["diff"]
                    self.assertRegex(diff, r"… [0-9,]+ more lines not shown\n$")
                    self.assertTrue(diff.startswith("--- /dev/null\n+++ b/big.txt\n"))
                    name = next(f for f in frames if f["t"] == "tool_call")["name"]
                    self.assertLess(len(name.encode()), 8192)


class Sessions(HostileTest):
    def test_requests_for_another_session_are_refused_unseen(self):
        self.start_hostile()
        frames = self.rt.turn("foreign")
        self.assertEqual(texts(frames, "token"), ["-32602 -32602 -32602 -32602"])
        self.assertEqual([f for f in frames if f["t"] in ("approval_request", "file_changed", "diff")], [])
        self.assertFalse(os.path.exists(os.path.join(self.ws, "created-by-another-session")))
        with open(os.path.join(self.ws, "notes.txt")) as f:
            self.assertEqual(f.read(), "alpha\nbeta\n")


class LateText(HostileTest):
    def test_reply_text_after_a_cancel_is_not_shown(self):
        self.start_hostile()
        self.rt.send("prompt", text="chatty")
        self.rt.expect("token", text="chunk 0 ")
        self.rt.send("cancel")
        self.assertTrue(self.rt.expect("turn_end")["cancelled"])
        # Plans and tool calls between turns are still shown: the plan came after the late text.
        self.assertEqual(self.rt.expect("plan")["steps"], ["○ between turns"])
        shown = texts(self.rt.seen, "token")
        self.assertEqual([t for t in shown if not t.startswith("chunk ")], [])
        self.assertEqual([s for s in texts(self.rt.seen, "status", "detail") if "late" in s], [])
        self.assertEqual(texts(self.rt.seen, "notice"),
                         ["The agent kept talking after the turn ended; that text was not shown."])
        # The next turn is shown as ever.
        self.assertEqual(texts(self.rt.turn("hello"), "token"), ["echo: hello"])

    def test_reply_text_after_the_turn_ended_is_not_shown(self):
        self.start_hostile()
        self.rt.turn("ended")
        self.rt.expect("tool_call", id="b1")
        self.assertNotIn("after the end", texts(self.rt.seen, "token"))
        self.assertEqual(len(texts(self.rt.seen, "notice")), 1)

    def test_a_permission_asked_after_the_cancel_is_answered_cancelled_unseen(self):
        self.start_hostile()
        self.rt.send("prompt", text="late-permission")
        self.rt.expect("tool_call", id="p1")
        self.rt.send("cancel")
        self.assertTrue(self.rt.expect("turn_end")["cancelled"])
        got = self.rt.wait_received(lambda got: any("outcome" in m.get("result", {}) for m in got))
        outcomes = [m["result"]["outcome"] for m in got if "outcome" in m.get("result", {})]
        self.assertEqual(outcomes, [{"outcome": "cancelled"}])
        self.assertNotIn("approval_request", [f["t"] for f in self.rt.seen])


class Shown(HostileTest):
    def test_token_counts_are_clamped(self):
        self.start_hostile()
        frames = self.rt.turn("usage")
        self.assertEqual(texts(frames, "usage", "context_used"), [0])
        end = frames[-1]
        self.assertEqual((end["input_tokens"], end["output_tokens"]), (2 ** 53, 0))
        self.assertTrue(end["tokens_reported"])

    def test_each_byte_of_a_growing_tool_output_is_shown_once(self):
        self.start_hostile()
        frames = self.rt.turn("updates")
        out = "\n".join(f["text"] for f in frames if f["t"] == "tool_output" and f["id"] == "u1")
        self.assertEqual(out, "first\nsecond\nthird\nfourth")

    def test_every_command_the_agent_runs_is_shown(self):
        self.start_hostile()
        frames = self.rt.turn("terminals")
        # Linked to a tool call: the command heads its output, and is not a notice as well.
        out = [f["text"] for f in frames if f["t"] == "tool_output" and f["id"] == "x1"]
        self.assertEqual(out, ["$ sh -c 'echo \"it'\\''s here\"'", "it's here"])
        # Never linked: a notice as it starts.
        self.assertEqual(texts(frames, "notice"), ["The agent runs: $ printf '%s\\n' 'a b'"])


if __name__ == "__main__":
    unittest.main()
