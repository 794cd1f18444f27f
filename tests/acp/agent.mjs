// A scripted agent for korvane-acp's tests, built on the protocol's own SDK. The prompt's first
// word picks the scenario ("stream", "tool", "permission", ...). Every message the client sends
// is checked against the protocol's schema; each line received and each violation goes to the
// --log file, so a test reads what the client really said.
//
// Options: --log FILE, --auth-required, --protocol N, --exit-at-start, --no-sessions,
// --title TEXT (agentInfo's title), --session-delay MS (session/new answers that late).
// --no-auth-methods, --key-login (a second login, which fails without TEST_AGENT_KEY),
// --mcp-http (takes HTTP MCP servers), --images (takes image blocks).
import { appendFileSync, writeFileSync } from "node:fs";
import process from "node:process";
import * as acp from "@agentclientprotocol/sdk";
import { readLines } from "./rpc_lines.mjs";
import { checkClientMessage } from "./schema_check.mjs";

const args = process.argv.slice(2);
const opt = (name) => args.includes(name);
const value = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const logPath = value("--log", "");
const log = (kind, text) => {
  if (logPath) appendFileSync(logPath, `${kind} ${text}\n`);
};
if (logPath) writeFileSync(logPath, "");

if (opt("--exit-at-start")) {
  process.stderr.write("agent: cannot find my model files\n");
  process.exit(7);
}

// --- the wire, with every line of the client checked ---------------------------------------
const sentMethods = new Map();  // id of a request this agent sent -> its method
const encoder = new TextEncoder();
const output = new WritableStream({
  write(chunk) {
    const text = typeof chunk === "string" ? chunk : new TextDecoder().decode(chunk);
    for (const line of text.split("\n")) {
      if (!line.trim()) continue;
      try {
        const m = JSON.parse(line);
        if (m.method && "id" in m) sentMethods.set(JSON.stringify(m.id), m.method);
      } catch {}
    }
    process.stdout.write(chunk);
  },
});
const raw = (line) => process.stdout.write(line + "\n");
const input = new ReadableStream({
  start(controller) {
    readLines((line) => {
      log("RECV", line);
      let msg;
      try {
        msg = JSON.parse(line);
      } catch {
        log("VIOLATION", `not JSON: ${line}`);
        return;
      }
      const why = checkClientMessage(msg, (id) => sentMethods.get(JSON.stringify(id)));
      if (why) log("VIOLATION", why);
      controller.enqueue(encoder.encode(line + "\n"));
    }, () => controller.close());
  },
});

// --- the session ------------------------------------------------------------------------------
const modes = {
  currentModeId: "code",
  availableModes: [
    { id: "code", name: "Code", description: "edits files" },
    { id: "plan", name: "Plan", description: "only plans" },
  ],
};
let model = "fast";
const configOptions = () => [
  {
    id: "model",
    name: "Model",
    category: "model",
    type: "select",
    currentValue: model,
    options: [
      { value: "fast", name: "Fast" },
      { value: "deep", name: "Deep" },
    ],
  },
];
const commands = [
  { name: "review", description: "review the changes" },
  { name: "explain", description: "explain the code" },
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let cancelled = null;  // resolves when the running turn is cancelled
let onCancel = () => {};

const app = acp.agent({ name: "test-agent" });

app.onRequest(acp.methods.agent.initialize, async ({ params }) => {
  log("INIT", JSON.stringify(params));
  return {
    protocolVersion: Number(value("--protocol", "1")),
    agentCapabilities: {
      loadSession: !opt("--no-sessions"),
      mcpCapabilities: { http: opt("--mcp-http"), sse: false },
      promptCapabilities: { image: opt("--images") },
      sessionCapabilities: opt("--no-sessions") ? {} : { list: {} },
    },
    agentInfo: { name: "test-agent", version: "0.1", ...(value("--title", "") ? { title: value("--title", "") } : {}) },
    authMethods: opt("--no-auth-methods") ? [] : [
      { id: "login", name: "Log in with a browser", description: "run `test-agent login`" },
      ...(opt("--key-login") ? [{ id: "key", name: "Use an API key", description: "reads TEST_AGENT_KEY" }] : []),
    ],
  };
});

// A login: the browser one always works, the key one only with TEST_AGENT_KEY set.
let loggedIn = false;
app.onRequest(acp.methods.agent.authenticate, async ({ params }) => {
  log("AUTH", params.methodId);
  if (params.methodId === "key" && !process.env.TEST_AGENT_KEY)
    throw new acp.RequestError(-32000, "TEST_AGENT_KEY is not set");
  loggedIn = true;
  return {};
});

app.onRequest(acp.methods.agent.session.new, async ({ params, client }) => {
  await sleep(Number(value("--session-delay", "0")));
  if (opt("--auth-required") && !loggedIn) throw acp.RequestError.authRequired();
  const sessionId = "sess-1";
  setTimeout(() => update(client, sessionId, { sessionUpdate: "available_commands_update", availableCommands: commands }), 20);
  return { sessionId, modes, configOptions: configOptions() };
});

app.onRequest(acp.methods.agent.session.list, async () => ({
  sessions: [
    { sessionId: "sess-old", cwd: process.cwd(), title: "an older session", updatedAt: "2026-01-02T03:04:05Z" },
    { sessionId: "sess-1", cwd: process.cwd(), title: "this session" },
  ],
}));

app.onRequest(acp.methods.agent.session.load, async ({ params, client }) => {
  await update(client, params.sessionId, { sessionUpdate: "user_message_chunk", content: { type: "text", text: "earlier question" } });
  await update(client, params.sessionId, { sessionUpdate: "agent_message_chunk", content: { type: "text", text: "earlier answer" } });
  return { modes, configOptions: configOptions() };
});

app.onRequest(acp.methods.agent.session.setMode, async ({ params }) => {
  modes.currentModeId = params.modeId;
  return {};
});

app.onRequest(acp.methods.agent.session.setConfigOption, async ({ params }) => {
  model = params.value;
  return { configOptions: configOptions() };
});

app.onNotification(acp.methods.agent.session.cancel, async () => {
  onCancel();
});

function update(client, sessionId, u) {
  return client.notify(acp.methods.client.session.update, { sessionId, update: u });
}

app.onRequest(acp.methods.agent.session.prompt, async ({ params, client }) => {
  const sid = params.sessionId;
  const say = (text) => update(client, sid, { sessionUpdate: "agent_message_chunk", content: { type: "text", text } });
  const text = params.prompt.map((b) => b.text ?? "").join("");
  const [scenario, ...rest] = text.trim().split(/\s+/);
  cancelled = new Promise((r) => (onCancel = r));
  switch (scenario) {
    case "stream":
      await update(client, sid, { sessionUpdate: "agent_thought_chunk", content: { type: "text", text: "weighing\nthe options" } });
      await say("Hello");
      await say("");
      await say(", world");
      await update(client, sid, { sessionUpdate: "agent_message_chunk", content: { type: "image", mimeType: "image/png", data: "iVBORw0KGgo=" } });
      await update(client, sid, { sessionUpdate: "usage_update", used: 1234, size: 200000 });
      return { stopReason: "end_turn" };
    case "tool": {
      await update(client, sid, { sessionUpdate: "tool_call", toolCallId: "t1", title: "Edit notes.txt", kind: "edit", status: "pending", locations: [{ path: `${process.cwd()}/notes.txt`, line: 2 }], rawInput: { path: "notes.txt" } });
      await update(client, sid, { sessionUpdate: "tool_call_update", toolCallId: "t1", status: "in_progress", content: [{ type: "content", content: { type: "text", text: "line one\nline t" } }] });
      await update(client, sid, { sessionUpdate: "tool_call_update", toolCallId: "t1", content: [{ type: "content", content: { type: "text", text: "line one\nline two\n" } }] });
      await update(client, sid, { sessionUpdate: "tool_call_update", toolCallId: "t1", content: [{ type: "diff", path: `${process.cwd()}/notes.txt`, oldText: "alpha\nbeta\n", newText: "alpha\ngamma\n" }] });
      await update(client, sid, { sessionUpdate: "tool_call_update", toolCallId: "t1", status: "completed" });
      await update(client, sid, { sessionUpdate: "tool_call", toolCallId: "t2", title: "Run a check", kind: "execute", status: "in_progress" });
      await update(client, sid, { sessionUpdate: "tool_call_update", toolCallId: "t2", status: "failed" });
      return { stopReason: "end_turn" };
    }
    case "permission":
    case "cancel": {
      await update(client, sid, { sessionUpdate: "tool_call", toolCallId: "p1", title: "Delete build/", kind: "delete", status: "pending", rawInput: { path: "build/" } });
      const answer = await client.request(acp.methods.client.session.requestPermission, {
        sessionId: sid,
        toolCall: { toolCallId: "p1", content: [{ type: "diff", path: `${process.cwd()}/gone.txt`, oldText: "old\n", newText: "" }] },
        // "always" options first: the client must choose by kind.
        options: [
          { optionId: "always-yes", name: "Always allow", kind: "allow_always" },
          { optionId: "always-no", name: "Always reject", kind: "reject_always" },
          { optionId: "once-yes", name: "Allow", kind: "allow_once" },
          { optionId: "once-no", name: "Reject", kind: "reject_once" },
        ],
      });
      const outcome = answer.outcome.outcome === "selected" ? answer.outcome.optionId : answer.outcome.outcome;
      if (scenario === "cancel") {
        await Promise.race([cancelled, sleep(5000)]);
        await say(`outcome ${outcome}`);
        return { stopReason: "cancelled" };
      }
      await say(`outcome ${outcome}`);
      await update(client, sid, { sessionUpdate: "tool_call_update", toolCallId: "p1", status: outcome === "once-yes" ? "completed" : "failed" });
      return { stopReason: "end_turn" };
    }
    case "plan":
      await update(client, sid, {
        sessionUpdate: "plan",
        entries: [
          { content: "read the code", priority: "high", status: "completed" },
          { content: "change it", priority: "medium", status: "in_progress" },
          { content: "run the tests", priority: "low", status: "pending" },
        ],
      });
      return { stopReason: "end_turn" };
    case "updates":
      await say("before");
      await update(client, sid, { sessionUpdate: "available_commands_update", availableCommands: [...commands, { name: "fresh", description: "came mid-turn" }] });
      await update(client, sid, { sessionUpdate: "current_mode_update", currentModeId: "plan" });
      model = "deep";
      await update(client, sid, { sessionUpdate: "config_option_update", configOptions: configOptions() });
      await say("after");
      return { stopReason: "end_turn" };
    case "fs": {
      const results = [];
      const attempt = async (label, fn) => {
        try {
          const r = await fn();
          results.push(`${label}=ok${r && r.content !== undefined ? `:${JSON.stringify(r.content)}` : ""}`);
        } catch (e) {
          results.push(`${label}=err:${e.code}`);
        }
      };
      const cwd = process.cwd();
      await attempt("read", () => client.request(acp.methods.client.fs.readTextFile, { sessionId: sid, path: `${cwd}/notes.txt`, line: 2, limit: 1 }));
      await attempt("write", () => client.request(acp.methods.client.fs.writeTextFile, { sessionId: sid, path: `${cwd}/notes.txt`, content: "alpha\nBETA\ngamma\n" }));
      await attempt("new", () => client.request(acp.methods.client.fs.writeTextFile, { sessionId: sid, path: `${cwd}/sub/new.txt`, content: "fresh\n" }));
      await attempt("outside", () => client.request(acp.methods.client.fs.readTextFile, { sessionId: sid, path: "/etc/hostname" }));
      await attempt("escape", () => client.request(acp.methods.client.fs.writeTextFile, { sessionId: sid, path: `${cwd}/../escaped.txt`, content: "x" }));
      await attempt("link", () => client.request(acp.methods.client.fs.writeTextFile, { sessionId: sid, path: `${cwd}/link/evil.txt`, content: "x" }));
      await say(results.join(" "));
      return { stopReason: "end_turn" };
    }
    case "terminal": {
      const script = rest.length ? rest.join(" ") : "printf 'one\\ntwo\\n'; printf 'par'; sleep 0.2; printf 'tial\\n'; exit 3";
      const { terminalId } = await client.request(acp.methods.client.terminal.create, { sessionId: sid, command: "sh", args: ["-c", script], outputByteLimit: 1000 });
      await update(client, sid, { sessionUpdate: "tool_call", toolCallId: "x1", title: "sh", kind: "execute", status: "in_progress", content: [{ type: "terminal", terminalId }] });
      const exit = await client.request(acp.methods.client.terminal.waitForExit, { sessionId: sid, terminalId });
      const out = await client.request(acp.methods.client.terminal.output, { sessionId: sid, terminalId });
      await client.request(acp.methods.client.terminal.release, { sessionId: sid, terminalId });
      await update(client, sid, { sessionUpdate: "tool_call_update", toolCallId: "x1", status: exit.exitCode === 0 ? "completed" : "failed" });
      await say(`exit ${exit.exitCode} output ${JSON.stringify(out.output)} truncated ${out.truncated}`);
      return { stopReason: "end_turn" };
    }
    case "stop":
      return { stopReason: rest[0] };
    case "error":
      throw new acp.RequestError(-32603, "the model is overloaded");
    case "exit":
      await say("going");
      process.stderr.write("agent: fatal: lost my mind\n");
      await sleep(50);
      process.exit(5);
    case "malformed":
      raw("this is not json");
      raw('{"jsonrpc":"2.0","id":987654,"result":{}}');
      raw('{"jsonrpc":"2.0","id":0,"method":"_vendor/ping","params":{}}');
      raw('{"jsonrpc":"2.0","id":"v-1","method":"vendor/thing","params":{}}');
      raw(JSON.stringify({ jsonrpc: "2.0", method: "session/update", params: { sessionId: "someone-else", update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text: "LEAK" } } } }));
      raw("[" + "[".repeat(200) + "]".repeat(200) + "]");
      await say("still here");
      return { stopReason: "end_turn" };
    case "e2e": {
      // One whole turn as a user sees it: a plan, an edit that needs approval (with its diff),
      // a command whose output streams live, and a reply.
      const file = `${process.cwd()}/hello.txt`;
      await update(client, sid, { sessionUpdate: "plan", entries: [
        { content: "write hello.txt", priority: "high", status: "in_progress" },
        { content: "run the check", priority: "medium", status: "pending" },
      ] });
      await update(client, sid, { sessionUpdate: "tool_call", toolCallId: "w1", title: "Write hello.txt", kind: "edit", status: "pending", rawInput: { path: "hello.txt" } });
      const answer = await client.request(acp.methods.client.session.requestPermission, {
        sessionId: sid,
        toolCall: { toolCallId: "w1", content: [{ type: "diff", path: file, oldText: "hello\n", newText: "hello world\n" }] },
        options: [
          { optionId: "yes-always", name: "Always allow", kind: "allow_always" },
          { optionId: "yes", name: "Allow", kind: "allow_once" },
          { optionId: "no", name: "Reject", kind: "reject_once" },
        ],
      });
      if (answer.outcome.outcome !== "selected" || answer.outcome.optionId !== "yes") {
        await update(client, sid, { sessionUpdate: "tool_call_update", toolCallId: "w1", status: "failed" });
        await say("Not written.");
        return { stopReason: "end_turn" };
      }
      await client.request(acp.methods.client.fs.writeTextFile, { sessionId: sid, path: file, content: "hello world\n" });
      await update(client, sid, { sessionUpdate: "tool_call_update", toolCallId: "w1", status: "completed" });
      const { terminalId } = await client.request(acp.methods.client.terminal.create, {
        sessionId: sid, command: "sh", args: ["-c", "echo compiling hello; sleep 1.5; echo check passed"] });
      await update(client, sid, { sessionUpdate: "tool_call", toolCallId: "c1", title: "Run the check", kind: "execute", status: "in_progress", content: [{ type: "terminal", terminalId }] });
      const exit = await client.request(acp.methods.client.terminal.waitForExit, { sessionId: sid, terminalId });
      await client.request(acp.methods.client.terminal.release, { sessionId: sid, terminalId });
      await update(client, sid, { sessionUpdate: "tool_call_update", toolCallId: "c1", status: exit.exitCode === 0 ? "completed" : "failed" });
      await say("All done: hello.txt says hello world.");
      return { stopReason: "end_turn" };
    }
    case "usage":
      // As agents do: text before anything else, the context window told, and the turn's
      // counts only under _meta, where nothing may be assumed of them.
      await say("Counting.");
      await update(client, sid, { sessionUpdate: "usage_update", used: 1234, size: 200000 });
      return { stopReason: "end_turn", _meta: { usage: { inputTokens: 900, outputTokens: 40 } } };
    case "usage-reported":
      await say("Counted.");
      return { stopReason: "end_turn", usage: { inputTokens: 1500, outputTokens: 250, totalTokens: 1750 } };
    // --- what a real agent does around a turn: text before its tool calls, a title that
    // comes later, the user asked with its own options ("allow always" first), an error of
    // many words, and a turn long enough to type into.
    case "card": {
      await say("Let me look at the file first.");
      await update(client, sid, { sessionUpdate: "tool_call", toolCallId: "k1", title: "shell", kind: "execute", status: "pending", rawInput: { command: "ls -la | tee listing.txt" } });
      await update(client, sid, { sessionUpdate: "tool_call_update", toolCallId: "k1", title: "ls -la | tee listing.txt (List files…)", locations: [{ path: `${process.cwd()}/listing.txt`, line: 3 }] });
      const answer = await client.request(acp.methods.client.session.requestPermission, {
        sessionId: sid,
        toolCall: { toolCallId: "k1", title: "ls -la | tee listing.txt (List files…)" },
        options: [
          { optionId: "always-project", name: "Always allow in project: tee *", kind: "allow_always" },
          { optionId: "always-user", name: "Allow for user", kind: "allow_always" },
          { optionId: "once", name: "Allow once", kind: "allow_once" },
          { optionId: "reject", name: "Reject", kind: "reject_once" },
        ],
      });
      const outcome = answer.outcome.outcome === "selected" ? answer.outcome.optionId : answer.outcome.outcome;
      await say(`Answer: ${outcome}.`);
      await update(client, sid, { sessionUpdate: "tool_call_update", toolCallId: "k1", status: outcome === "reject" ? "failed" : "completed", content: [{ type: "content", content: { type: "text", text: "listing.txt written" } }] });
      const error = "error: " + Array.from({ length: 40 }, (_, i) => `word${i}`).join(" ") + " END-OF-ERROR";
      await update(client, sid, { sessionUpdate: "tool_call", toolCallId: "k2", title: "Read missing.txt", kind: "read", status: "in_progress", locations: [{ path: `${process.cwd()}/missing.txt` }] });
      await update(client, sid, { sessionUpdate: "tool_call_update", toolCallId: "k2", status: "failed", content: [{ type: "content", content: { type: "text", text: error } }] });
      await say("Finished.");
      return { stopReason: "end_turn" };
    }
    case "edit": {
      const answer = await client.request(acp.methods.client.session.requestPermission, {
        sessionId: sid,
        toolCall: { toolCallId: "e1", title: "Edit notes.txt", kind: "edit", status: "pending", rawInput: { file_path: "notes.txt", old_string: "alpha\nbeta\n", new_string: "alpha\ngamma\n" },
          content: [{ type: "diff", path: `${process.cwd()}/notes.txt`, oldText: "alpha\nbeta\n", newText: "alpha\ngamma\n" }] },
        options: [
          { optionId: "yes", name: "Allow", kind: "allow_once" },
          { optionId: "no", name: "Reject", kind: "reject_once" },
        ],
      });
      await say(`edit ${answer.outcome.optionId ?? answer.outcome.outcome}`);
      return { stopReason: "end_turn" };
    }
    case "long":
      await say("working on it");
      await Promise.race([cancelled, sleep(Number(rest[0] ?? 3000))]);
      await say(" · long turn over");
      return { stopReason: "end_turn" };
    case "blocks": {
      // What came beside the text, one word each.
      const seen = params.prompt.slice(1).map((b) =>
        b.type === "resource_link" ? `link:${b.name}:${b.uri}` :
        b.type === "image" ? `image:${b.mimeType}:${Buffer.from(b.data, "base64").length}` : b.type);
      await say(`blocks ${seen.join(" ") || "none"}`);
      return { stopReason: "end_turn" };
    }
    case "slow":
      for (let i = 0; i < 5; i++) {
        await say(`chunk ${i} `);
        await sleep(50);
      }
      return { stopReason: "end_turn" };
    default:
      await say(`echo: ${text}`);
      return { stopReason: "end_turn" };
  }
});

app.connect(acp.ndJsonStream(output, input));
