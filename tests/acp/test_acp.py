"""korvane-acp against the scripted SDK agent (agent.mjs): frames in, frames out.

Each test starts korvane-acp in a fresh workspace with the agent as its child, speaks frames on
its standard input and reads the frames it writes. The agent logs every line it receives and
checks it against the protocol's JSON Schema; tearDown fails a test whose client sent anything
the schema refuses.
"""

import json
import os
import queue
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
AGENT = os.path.join(HERE, "agent.mjs")
TIMEOUT = 20.0


def acp_binary():
    base = os.environ.get("KORVANE_BIN_DIR") or os.path.join(HERE, "..", "..", "build")
    path = os.path.join(base, "korvane-acp")
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest("korvane-acp not built in %s" % base)
    if not os.path.isdir(os.path.join(HERE, "node_modules", "@agentclientprotocol")):
        raise unittest.SkipTest("run `npm ci` in tests/acp first (scripts/test.sh does)")
    if shutil.which("node") is None:
        raise unittest.SkipTest("node is not installed")
    return os.path.abspath(path)


class Runtime:
    """korvane-acp with the test agent, read on a thread of its own."""

    def __init__(self, workspace, agent_args=(), agent=None, env=None):
        self.log = os.path.join(workspace, "..", "agent.log")
        command = agent or ["node", AGENT, "--log", self.log, *agent_args]
        # The session a restart takes up again is remembered per surface (here: this test
        # process) under XDG_RUNTIME_DIR: one of each test's own keeps the tests apart.
        env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(workspace, "..", "xdg"),
                   XDG_CONFIG_HOME=os.path.join(workspace, "..", "config"), **(env or {}))
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.proc = subprocess.Popen([acp_binary(), "--", *command], cwd=workspace, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.frames = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.frames.put(json.loads(line))
        self.frames.put(None)

    def send(self, kind, **params):
        self.proc.stdin.write((json.dumps({"t": kind, "v": 1, **params}) + "\n").encode())
        self.proc.stdin.flush()

    def expect(self, kind, timeout=TIMEOUT, **match):
        """The next frame of `kind` whose fields equal `match`; the frames before it are kept."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            try:
                f = self.frames.get(timeout=max(left, 0.01))
            except queue.Empty:
                raise AssertionError("no %s %s within %ss; saw %s" % (kind, match, timeout, self.seen[-20:]))
            if f is None:
                raise AssertionError("korvane-acp ended before %s %s; saw %s" % (kind, match, self.seen[-20:]))
            self.seen.append(f)
            if f.get("t") == kind and all(f.get(k) == v for k, v in match.items()):
                return f

    def turn(self, text, kind="prompt"):
        """Runs one prompt to its end; the frames of the turn."""
        start = len(self.seen)
        self.send(kind, text=text)
        self.expect("turn_end")
        return self.seen[start:]

    def agent_log(self):
        try:
            with open(self.log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def received(self):
        return [json.loads(l[5:]) for l in self.agent_log() if l.startswith("RECV ")]

    def wait_received(self, pred, timeout=TIMEOUT):
        """The agent's record of what it received, once `pred` holds for it (it logs as it reads)."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.received()
            if pred(got) or time.monotonic() > deadline:
                return got
            time.sleep(0.05)

    def close(self):
        if self.proc.poll() is None:
            try:
                self.send("shutdown")
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for pipe in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                pipe.close()
            except OSError:
                pass


def texts(frames, kind, key="text"):
    return [f.get(key) for f in frames if f.get("t") == kind]


class AcpTest(unittest.TestCase):
    agent_args = ()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="korvane-acp-")
        self.ws = os.path.join(self.tmp, "ws")
        os.mkdir(self.ws)
        with open(os.path.join(self.ws, "notes.txt"), "w") as f:
            f.write("alpha\nbeta\n")
        self.rt = None

    def start(self, *agent_args, agent=None, ready=True, env=None):
        self.rt = Runtime(self.ws, agent_args or self.agent_args, agent=agent, env=env)
        self.rt.send("hello", surface="test", version="0")
        if ready:
            return self.rt.expect("ready")
        return None

    def tearDown(self):
        if self.rt:
            self.rt.close()
            violations = [l for l in self.rt.agent_log() if l.startswith("VIOLATION")]
            self.assertEqual(violations, [], "korvane-acp sent messages the schema refuses")
        shutil.rmtree(self.tmp, ignore_errors=True)


class Handshake(AcpTest):
    def test_ready_carries_the_session(self):
        ready = self.start()
        self.assertEqual(ready["session"], "sess-1")
        self.assertEqual(ready["cwd"], os.path.realpath(self.ws))
        self.assertEqual(ready["route"], "Fast")
        self.assertEqual(ready["mode"], "code")
        self.assertEqual(ready["commands"], ["/review", "/explain"])
        self.assertIn("markdown", ready["capabilities"])
        self.assertIn("local_pickers", ready["capabilities"])
        self.assertIn("reported_usage", ready["capabilities"])
        self.assertEqual((ready["agent"], ready["agent_version"]), ("test-agent", "0.1"))
        self.assertIn("queues_prompts", ready["capabilities"])
        init, new = self.rt.received()[:2]
        self.assertEqual(init["method"], "initialize")
        self.assertEqual(init["params"]["protocolVersion"], 1)
        self.assertEqual(init["params"]["clientInfo"]["name"], "korvane-acp")
        self.assertEqual(init["params"]["clientCapabilities"],
                         {"fs": {"readTextFile": True, "writeTextFile": True}, "terminal": True})
        self.assertEqual(new["method"], "session/new")
        self.assertEqual(new["params"], {"cwd": os.path.realpath(self.ws), "mcpServers": []})

    def test_start_failures_are_shown_once_and_retried_on_the_next_prompt(self):
        cases = [
            ("auth without a way to log in", ["--auth-required", "--no-auth-methods"], None,
             ["needs you to log in", "then send your prompt again"]),
            ("version", ["--protocol", "2"], None, ["speaks version 2", "korvane-acp speaks version 1"]),
            ("exits at once", ["--exit-at-start"], None,
             ["exited with status 7 before its session began", "cannot find my model files", "agent.mjs"]),
            ("not found", [], ["no-such-agent-here", "--flag"],
             ["no-such-agent-here --flag", "executable file not found"]),
        ]
        for name, args, agent, wants in cases:
            with self.subTest(name):
                self.start(*args, agent=agent, ready=False)
                err = self.rt.expect("error")
                for w in wants:
                    self.assertIn(w, err["message"])
                # Nothing repeats it on its own; the next prompt tries again and says why again.
                self.rt.send("prompt", text="hi")
                again = self.rt.expect("error")
                self.assertEqual(again["message"].splitlines()[0], err["message"].splitlines()[0])
                self.assertEqual(texts(self.rt.seen, "error", "message").count(err["message"]) >= 1, True)
                self.assertEqual(len(texts(self.rt.seen, "error", "message")), 2)
                self.rt.close()
                self.rt = None


class Turns(AcpTest):
    def test_streamed_reply(self):
        self.start()
        frames = self.rt.turn("stream")
        self.assertEqual(frames[0]["t"], "turn_start")
        self.assertEqual(texts(frames, "token"), ["Hello", ", world", "[image image/png]\n"])
        self.assertEqual(texts(frames, "status", "detail"), ["weighing the options"])
        # The context window is no count of the turn's tokens, and a turn without usage has none.
        usage = [f for f in frames if f["t"] == "usage"]
        self.assertEqual([(u["context_used"], u["context_size"]) for u in usage], [(1234, 200000)])
        self.assertNotIn("input_tokens", usage[0])
        end = frames[-1]
        self.assertNotIn("input_tokens", end)
        self.assertNotIn("tokens_reported", end)
        self.assertFalse(end["cancelled"] or end["failed"])
        self.assertEqual(end["turns"], 1)
        prompt = self.rt.received()[-1]
        self.assertEqual(prompt["params"]["prompt"], [{"type": "text", "text": "stream"}])

    def test_tool_call_updates_and_diff(self):
        self.start()
        frames = self.rt.turn("tool")
        call = next(f for f in frames if f["t"] == "tool_call")
        self.assertEqual((call["id"], call["name"], call["running"]), ("t1", "Edit notes.txt", True))
        self.assertEqual(call["params"]["kind"], "edit")
        self.assertEqual(call["params"]["path"], "notes.txt")
        # Repeated content sends only what is new, in whole lines.
        self.assertEqual([f["text"] for f in frames if f["t"] == "tool_output" and f["id"] == "t1"],
                         ["line one", "line two"])
        diff = next(f for f in frames if f["t"] == "diff")
        self.assertEqual(diff["path"], "notes.txt")
        self.assertIn("-beta\n+gamma\n", diff["diff"])
        self.assertTrue(diff["diff"].startswith("--- a/notes.txt\n+++ b/notes.txt\n@@"))
        results = {f["id"]: f["status"] for f in frames if f["t"] == "tool_result"}
        self.assertEqual(results, {"t1": "ok", "t2": "error"})
        self.assertEqual(frames[-1]["tool_calls"], 2)

    def test_permission_is_chosen_by_kind(self):
        self.start()
        for approved, want in [(True, "outcome once-yes"), (False, "outcome once-no")]:
            with self.subTest(approved=approved):
                self.rt.send("prompt", text="permission")
                req = self.rt.expect("approval_request")
                self.assertEqual(req["name"], "Delete build/")
                self.assertEqual(req["params"], {"kind": "delete", "path": "build/"})
                self.rt.send("approval_reply", id=req["id"], approved=approved)
                self.rt.expect("token", text=want)
                self.rt.expect("turn_end")

    def test_cancel_answers_the_pending_permission(self):
        self.start()
        self.rt.send("prompt", text="cancel")
        self.rt.expect("approval_request")
        self.rt.send("cancel")
        end = self.rt.expect("turn_end")
        self.assertTrue(end["cancelled"])
        # What the agent says after the cancel is not shown; what it was told is in its log.
        answered = lambda got: [m["result"]["outcome"] for m in got if "outcome" in m.get("result", {})]
        got = self.rt.wait_received(lambda got: answered(got) and any(m.get("method") == "session/cancel" for m in got))
        self.assertEqual(answered(got), [{"outcome": "cancelled"}])
        self.assertIn("session/cancel", [m.get("method") for m in got])

    def test_plan_entries_keep_their_status(self):
        self.start()
        frames = self.rt.turn("plan")
        plan = next(f for f in frames if f["t"] == "plan")
        self.assertEqual(plan["steps"], ["✓ read the code", "▸ change it", "○ run the tests"])

    def test_stop_reasons(self):
        self.start()
        cases = [
            ("end_turn", False, False, None),
            ("cancelled", True, False, None),
            ("refusal", False, True, "refused"),
            ("max_tokens", False, True, "token limit"),
            ("max_turn_requests", False, True, "limit of requests"),
        ]
        for reason, cancelled, failed, notice in cases:
            with self.subTest(reason):
                frames = self.rt.turn("stop " + reason)
                end = frames[-1]
                self.assertEqual((end["cancelled"], end["failed"]), (cancelled, failed))
                notices = texts(frames, "notice")
                if notice:
                    self.assertTrue(any(notice in n for n in notices), notices)
                else:
                    self.assertEqual(notices, [])

    def test_error_response_becomes_an_error_frame(self):
        self.start()
        self.rt.send("prompt", text="error")
        err = self.rt.expect("error")
        self.assertIn("the model is overloaded", err["message"])
        self.rt.send("prompt", text="after")
        self.rt.expect("token", text="echo: after")

    def test_amendment_waits_for_the_next_turn(self):
        self.start()
        self.rt.send("prompt", text="slow")
        self.rt.expect("token", text="chunk 0 ")
        self.rt.send("prompt", text="more please", amend=True)
        self.rt.expect("notice")
        self.rt.expect("turn_end")
        self.rt.expect("turn_start")
        self.rt.expect("token", text="echo: more please")

    def test_other_commands_go_out_as_prompts(self):
        self.start()
        frames = self.rt.turn("/review all", kind="command")
        self.assertEqual(texts(frames, "token"), ["echo: /review all"])


class Session(AcpTest):
    def test_updates_mid_turn_and_the_lists(self):
        self.start()
        frames = self.rt.turn("updates")
        self.assertEqual(texts(frames, "token"), ["before", "after"])
        results = [f for f in frames if f["t"] == "command_result"]
        self.assertEqual([r.get("mode") for r in results if r.get("mode")], ["plan"])
        self.assertEqual([r.get("route") for r in results if r.get("route")], ["Deep"])
        self.rt.send("request_list", what="commands")
        commands = self.rt.expect("list", what="commands")
        self.assertIn("/fresh", [i["id"] for i in commands["items"]])
        self.rt.send("request_list", what="models")
        models = self.rt.expect("list", what="models")
        self.assertEqual([(i["id"], i["label"], i["active"]) for i in models["items"]],
                         [("fast", "Fast", False), ("deep", "Deep", True)])
        self.rt.send("request_list", what="modes")
        modes = self.rt.expect("list", what="modes")
        self.assertEqual([(i["id"], i["active"]) for i in modes["items"]], [("code", False), ("plan", True)])

    def test_model_and_mode_commands(self):
        self.start()
        self.rt.send("command", text="/model deep")
        self.assertEqual(self.rt.expect("command_result")["route"], "Deep")
        self.rt.send("command", text="/mode plan")
        self.assertEqual(self.rt.expect("command_result")["mode"], "plan")
        sent = {m.get("method"): m.get("params") for m in self.rt.wait_received(lambda got: len(got) >= 4)}
        self.assertEqual(sent["session/set_config_option"], {"sessionId": "sess-1", "configId": "model", "value": "deep"})
        self.assertEqual(sent["session/set_mode"], {"sessionId": "sess-1", "modeId": "plan"})

    def test_session_list_and_load(self):
        self.start()
        self.rt.send("request_list", what="sessions")
        sessions = self.rt.expect("list", what="sessions")
        self.assertEqual([(i["id"], i["label"], i["active"]) for i in sessions["items"]],
                         [("sess-old", "an older session", False), ("sess-1", "this session", True)])
        self.rt.send("command", text="/resume sess-old")
        replayed = self.rt.expect("notice", role="user")
        self.assertEqual(replayed["text"], "› earlier question")
        self.rt.expect("token", text="earlier answer")
        self.assertEqual(self.rt.expect("ready")["session"], "sess-old")
        self.rt.send("prompt", text="hi")
        self.rt.expect("turn_end")
        self.assertEqual(self.rt.received()[-1]["params"]["sessionId"], "sess-old")

    def test_an_agent_without_sessions(self):
        self.start("--no-sessions")
        self.rt.send("request_list", what="sessions")
        self.assertEqual(self.rt.expect("list", what="sessions")["items"], [])
        self.rt.send("command", text="/resume x")
        self.assertIn("cannot resume", self.rt.expect("notice")["text"])


class Services(AcpTest):
    def test_files_stay_inside_the_workspace(self):
        outside = os.path.join(self.tmp, "outside")
        os.mkdir(outside)
        os.symlink(outside, os.path.join(self.ws, "link"))
        os.chmod(os.path.join(self.ws, "notes.txt"), 0o640)
        self.start()
        frames = self.rt.turn("fs")
        reply = texts(frames, "token")[0].split()
        self.assertEqual(reply, ['read=ok:"beta\\n"', "write=ok", "new=ok", "outside=err:-32602",
                                 "escape=err:-32602", "link=err:-32602"])
        notes = os.path.join(self.ws, "notes.txt")
        with open(notes) as f:
            self.assertEqual(f.read(), "alpha\nBETA\ngamma\n")
        self.assertEqual(stat.S_IMODE(os.stat(notes).st_mode), 0o640)
        self.assertEqual(os.listdir(outside), [])
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "escaped.txt")))
        self.assertEqual(texts(frames, "file_changed", "path"), ["notes.txt", "sub/new.txt"])
        self.assertEqual(texts(frames, "file_changed", "change"), ["edited", "created"])
        self.assertEqual(texts(frames, "diff", "path"), ["notes.txt", "sub/new.txt"])
        self.assertEqual(frames[-1]["files_changed"], ["notes.txt", "sub/new.txt"])
        self.assertEqual([f for f in os.listdir(self.ws) if f.startswith(".korvane")], [])

    def test_terminal_streams_under_its_tool_call(self):
        self.start()
        frames = self.rt.turn("terminal")
        out = [f["text"] for f in frames if f["t"] == "tool_output" and f["id"] == "x1"]
        self.assertTrue(out[0].startswith("$ sh -c 'printf "), out)  # the command heads its output
        self.assertEqual(out[1:], ["one\ntwo", "partial"])
        self.assertEqual(texts(frames, "token"), ['exit 3 output "one\\ntwo\\npartial\\n" truncated false'])
        self.assertEqual([f["status"] for f in frames if f["t"] == "tool_result"], ["error"])

    def test_terminal_output_is_cut_at_a_character_boundary(self):
        self.start()
        frames = self.rt.turn("terminal i=0; while [ $i -lt 700 ]; do printf 'é'; i=$((i+1)); done")
        reply = texts(frames, "token")[0]
        self.assertTrue(reply.startswith("exit 0 output "), reply)
        output = json.loads(reply[len("exit 0 output "):reply.rindex(" truncated")])
        self.assertTrue(reply.endswith("truncated true"))
        self.assertEqual(output, "é" * 500)

    def test_unknown_requests_and_hostile_lines(self):
        self.start()
        frames = self.rt.turn("malformed")
        self.assertEqual(texts(frames, "token"), ["still here"])
        notices = " | ".join(texts(frames, "notice"))
        self.assertIn("not JSON-RPC: this is not json", notices)
        self.assertIn("never made", notices)
        self.assertIn("another session", notices)
        answered = lambda got: {json.dumps(m["id"]): m for m in got if "id" in m and "method" not in m}
        answers = answered(self.rt.wait_received(lambda got: {"0", '"v-1"'} <= set(answered(got))))
        for rid in ("0", '"v-1"'):
            self.assertEqual(answers[rid]["error"]["code"], -32601)


class Lifecycle(AcpTest):
    def test_agent_exit_mid_turn_is_reported_with_its_stderr(self):
        self.start()
        self.rt.send("prompt", text="exit")
        self.assertTrue(self.rt.expect("turn_end")["failed"])
        err = self.rt.expect("error")
        self.assertTrue(err["message"].startswith("The agent exited with status 5."), err["message"])
        self.assertIn("lost my mind", err["message"])
        self.assertEqual(self.rt.proc.wait(timeout=TIMEOUT), 1)

    def test_a_restart_takes_the_session_up_again(self):
        self.start()
        self.rt.send("command", text="/resume sess-old")
        self.assertEqual(self.rt.expect("ready")["session"], "sess-old")
        self.rt.send("prompt", text="exit")
        self.rt.expect("error")
        self.assertEqual(self.rt.proc.wait(timeout=TIMEOUT), 1)
        self.rt.close()
        # What the surface's recovery does: the same runtime command again.
        self.start()
        self.assertEqual(self.rt.seen[-1]["session"], "sess-old")
        loads = [m for m in self.rt.received() if m.get("method") == "session/load"]
        self.assertEqual(loads[-1]["params"]["sessionId"], "sess-old")
        # Its replay is not shown again: the transcript still holds it.
        self.rt.turn("hello")
        self.assertEqual([f for f in self.rt.seen if f.get("role") == "user" or f.get("text") == "earlier answer"], [])
        # A clean shutdown forgets it: the next start is a new session.
        self.rt.close()
        self.assertEqual(self.start()["session"], "sess-1")

    def test_shutdown_ends_the_agent(self):
        self.start()
        self.rt.turn("hello")
        agent_pid = int(subprocess.run(["pgrep", "-P", str(self.rt.proc.pid)], capture_output=True,
                                       text=True).stdout.split()[0])
        self.rt.send("shutdown")
        self.assertEqual(self.rt.proc.wait(timeout=5), 0)
        self.assertFalse(os.path.exists("/proc/%d" % agent_pid) and
                         open("/proc/%d/stat" % agent_pid).read().split()[2] != "Z")


class AskingTheUser(AcpTest):
    """A permission as the agent asks it: its options, the card that waits, its deadline."""

    OPTIONS = [("always-project", "Always allow in project: tee *", "allow_always"),
               ("always-user", "Allow for user", "allow_always"), ("once", "Allow once", "allow_once"),
               ("reject", "Reject", "reject_once")]

    def test_the_chosen_option_goes_back_and_the_card_follows(self):
        for option, approved, want in [("always-user", True, "always-user"), ("bogus", False, "reject"),
                                       ("", True, "once")]:
            with self.subTest(option=option):
                if self.rt:
                    self.rt.close()
                self.start()  # the agent names its calls alike in every session
                self.rt.send("prompt", text="card")
                first = self.rt.expect("tool_call", id="k1")
                self.assertEqual((first["name"], first["kind"]), ("shell", "execute"))
                # A better title and the place it works on: the same card, drawn again.
                later = self.rt.expect("tool_call", id="k1")
                self.assertEqual(later["name"], "ls -la | tee listing.txt (List files…)")
                self.assertEqual(later["locations"], ["listing.txt:3"])
                self.assertNotIn("status", later)
                waiting = self.rt.expect("tool_call", id="k1")
                self.assertEqual(waiting["status"], "waiting")
                req = self.rt.expect("approval_request")
                self.assertEqual([(o["id"], o["label"], o["detail"]) for o in req["options"]], self.OPTIONS)
                self.assertEqual((req["on_timeout"], req["timeout"]), ("deny", 300))
                reply = {"option": option} if option else {}
                self.rt.send("approval_reply", id=req["id"], approved=approved, **reply)
                answered = self.rt.expect("tool_call", id="k1")
                self.assertNotIn("status", answered)
                self.rt.expect("token", text="Answer: %s." % want)
                self.rt.expect("turn_end")

    def test_an_edit_carries_its_diff(self):
        self.start()
        self.rt.send("prompt", text="edit")
        req = self.rt.expect("approval_request")
        self.assertIn("-beta\n+gamma", req["diff"])
        self.assertIn("notes.txt", req["diff"].splitlines()[0])
        self.rt.send("approval_reply", id=req["id"], approved=False)
        self.rt.expect("token", text="edit no")

    def test_no_answer_in_time_denies(self):
        os.environ["KORVANE_ACP_PERMISSION_MS"] = "300"
        try:
            self.start()
        finally:
            del os.environ["KORVANE_ACP_PERMISSION_MS"]
        self.rt.send("prompt", text="card")
        req = self.rt.expect("approval_request")
        self.assertEqual(req["timeout"], 0.3)
        notice = self.rt.expect("notice", level="warn")
        self.assertEqual(notice["text"], "No answer in time: ls -la | tee listing.txt (List files…) was denied.")
        self.rt.expect("token", text="Answer: reject.")
        self.rt.expect("turn_end")
        # Too late: the answer changes nothing.
        self.rt.send("approval_reply", id=req["id"], approved=True)
        self.assertEqual(self.rt.turn("hello")[-2:][0].get("text"), "echo: hello")
PNG = b"\x89PNG\r\n\x1a\n" + b"\0" * 24


class Needs(AcpTest):
    """A login before the session, the user's MCP servers, and what goes beside a prompt's text."""

    def test_login_picker_a_failed_login_then_the_session(self):
        self.start("--auth-required", "--key-login", ready=False)
        note = self.rt.expect("notice")
        self.assertIn("needs you to log in", note["text"])
        picker = self.rt.expect("list", what="login")
        self.assertEqual([(i["id"], i["label"], i["detail"]) for i in picker["items"]],
                         [("login", "Log in with a browser", "run `test-agent login`"),
                          ("key", "Use an API key", "reads TEST_AGENT_KEY")])
        # Nothing is logged in unasked, even with a method at hand.
        self.assertNotIn("authenticate", [m.get("method") for m in self.rt.received()])
        self.rt.send("command", text="/login key")
        failed = self.rt.expect("notice", level="warn")
        self.assertIn("The login (key) failed: TEST_AGENT_KEY is not set.", failed["text"])
        self.rt.expect("list", what="login")
        # A prompt meanwhile waits for the session and brings the picker back.
        self.rt.send("prompt", text="hello there")
        self.rt.expect("list", what="login")
        self.rt.send("command", text="/login login")
        self.rt.expect("ready", session="sess-1")
        self.rt.expect("turn_end")
        self.assertIn("echo: hello there", "".join(texts(self.rt.seen, "token")))
        asked = [(m["method"], m["params"].get("methodId")) for m in self.rt.received() if "method" in m]
        self.assertEqual([a for a in asked if a[0] in ("authenticate", "session/new")],
                         [("session/new", None), ("authenticate", "key"), ("authenticate", "login"),
                          ("session/new", None)])

    def write_mcp(self, text):
        path = os.path.join(self.tmp, "mcp.json")
        with open(path, "w") as f:
            f.write(text)
        return {"KORVANE_MCP_CONFIG": path}

    def test_mcp_servers_go_as_far_as_the_agent_takes_them(self):
        env = self.write_mcp(json.dumps({"mcpServers": {
            "git": {"command": "/usr/bin/mcp-git", "args": ["--x"], "env": {"TOKEN": "s3cret"}},
            "docs": {"url": "http://127.0.0.1:9/mcp", "headers": {"Authorization": "Bearer s3cret"}}}}))
        stdio = {"name": "git", "command": "/usr/bin/mcp-git", "args": ["--x"],
                 "env": [{"name": "TOKEN", "value": "s3cret"}]}
        http = {"type": "http", "name": "docs", "url": "http://127.0.0.1:9/mcp",
                "headers": [{"name": "Authorization", "value": "Bearer s3cret"}]}
        for args, want, left_out in ((["--mcp-http"], [stdio, http], False), ([], [stdio], True)):
            with self.subTest(args=args):
                self.start(*args, env=env)
                new = [m for m in self.rt.received() if m.get("method") == "session/new"][0]
                self.assertEqual(new["params"]["mcpServers"], want)
                notes = [t for t in texts(self.rt.seen, "notice") if "MCP" in t]
                self.assertEqual(notes, ["The agent cannot take MCP servers over HTTP or SSE; left out: docs."]
                                 if left_out else [])
                # A resumed session gets them too.
                self.rt.send("command", text="/resume sess-old")
                self.rt.expect("ready", session="sess-old")
                load = [m for m in self.rt.received() if m.get("method") == "session/load"][0]
                self.assertEqual(load["params"]["mcpServers"], want)
                self.assertFalse(any("s3cret" in json.dumps(f) for f in self.rt.seen))
                self.rt.close()
                self.rt = None

    def test_a_malformed_mcp_file_is_one_error_and_a_fixed_one_is_read_again(self):
        env = self.write_mcp('{"mcpServers": {"git": {"command": 5}}}')
        self.start(env=env, ready=False)
        err = self.rt.expect("error")
        self.assertIn("The MCP servers file cannot be used: ", err["message"])
        self.assertIn('mcp.json: server "git" needs either "command" or "url"', err["message"])
        self.assertEqual(self.rt.received(), [])  # the agent never started
        self.write_mcp('{"mcpServers": {}}')
        self.rt.send("prompt", text="hi")
        self.rt.expect("ready")
        self.rt.expect("turn_end")

    def test_mentions_go_as_links_and_images_as_the_agent_takes_them(self):
        pic = os.path.join(self.tmp, "shot.png")
        with open(pic, "wb") as f:
            f.write(PNG)
        notes = os.path.join(os.path.realpath(self.ws), "notes.txt")
        link = "link:notes.txt:file://" + notes
        frame = dict(text="blocks @notes.txt " + pic, mentions=[notes], images=[{"path": pic}])
        for args, want, warned in ((["--images"], "blocks %s image:image/png:%d" % (link, len(PNG)), False),
                                   ([], "blocks " + link, True)):
            with self.subTest(args=args):
                ready = self.start(*args)
                self.assertIn("attachments", ready["capabilities"])
                start = len(self.rt.seen)
                self.rt.send("prompt", **frame)
                self.rt.expect("turn_end")
                self.assertEqual("".join(texts(self.rt.seen[start:], "token")), want)
                warns = [t for t in texts(self.rt.seen[start:], "notice") if "takes no images" in t]
                self.assertEqual(len(warns), 1 if warned else 0)
                self.rt.close()
                self.rt = None

    def test_refused_blocks_are_said(self):
        os.mkfifo(os.path.join(self.tmp, "pipe.png"))
        with open(os.path.join(self.tmp, "fake.png"), "w") as f:
            f.write("not an image")
        self.start("--images")
        start = len(self.rt.seen)
        self.rt.send("prompt", text="blocks", mentions=["/etc/hostname"],
                     images=[{"path": os.path.join(self.tmp, "pipe.png")}, {"path": os.path.join(self.tmp, "fake.png")}])
        self.rt.expect("turn_end")
        frames = self.rt.seen[start:]
        self.assertEqual("".join(texts(frames, "token")), "blocks none")
        warns = texts(frames, "notice")
        self.assertTrue(any("/etc/hostname is outside the workspace" in w for w in warns), warns)
        self.assertTrue(any("pipe.png is not a regular file" in w for w in warns), warns)
        self.assertTrue(any("fake.png is not a PNG" in w for w in warns), warns)


if __name__ == "__main__":
    unittest.main()
