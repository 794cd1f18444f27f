// A broken or hostile agent for korvane-acp's tests, speaking raw JSON-RPC lines. --mode picks
// how the handshake goes ("silent-init" never answers initialize, "silent-new" never answers
// session/new); the prompt's first word picks what the turn does. Every line received goes to
// the --log file as "RECV <line>".
import { appendFileSync, writeFileSync } from "node:fs";
import process from "node:process";
import { readLines } from "./rpc_lines.mjs";

const args = process.argv.slice(2);
const value = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const logPath = value("--log", "");
const mode = value("--mode", "");
if (logPath) writeFileSync(logPath, "");
const log = (line) => logPath && appendFileSync(logPath, `RECV ${line}\n`);
const send = (m) => process.stdout.write((typeof m === "string" ? m : JSON.stringify({ jsonrpc: "2.0", ...m })) + "\n");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let sid = "s1";
let nextId = 1;
const waiting = new Map();  // id of our request -> resolve
const ask = (method, params) => {
  const id = nextId++;
  send({ id, method, params });
  return new Promise((r) => waiting.set(id, r));
};
const update = (u, session = sid) => send({ method: "session/update", params: { sessionId: session, update: u } });
const say = (text) => update({ sessionUpdate: "agent_message_chunk", content: { type: "text", text } });
let cancelled = () => {};
let cancel = new Promise((r) => (cancelled = r));

async function prompt(id, text) {
  const [scenario, ...rest] = text.trim().split(/\s+/);
  const done = (stopReason = "end_turn") => send({ id, result: { stopReason } });
  switch (scenario) {
    case "flood": {
      // Asks and asks, and never reads an answer.
      process.stdin.pause();
      process.stdin.removeAllListeners("data");
      setInterval(() => {}, 1000);  // stays, deaf
      const n = Number(rest[0]);
      for (let i = 0; i < n; i++) send({ id: 1000 + i, method: "fs/read_text_file", params: { sessionId: sid, path: `${process.cwd()}/big.txt` } });
      return;  // never answers the prompt either
    }
    case "bigtoken":
      say("é".repeat(Number(rest[0]) / 2));
      return done();
    case "bigwrite": {
      const lines = Array.from({ length: Number(rest[0]) }, (_, i) => `line ${i}`).join("\n") + "\n";
      update({ sessionUpdate: "tool_call", toolCallId: "w1", title: "W".repeat(100000), kind: "edit", status: "in_progress",
               content: [{ type: "diff", path: `${process.cwd()}/big.txt`, oldText: "", newText: lines }] });
      update({ sessionUpdate: "tool_call_update", toolCallId: "w1", status: "completed" });
      return done();
    }
    case "foreign": {
      const codes = [];
      for (const [method, params] of [
        ["session/request_permission", { toolCall: { toolCallId: "f1", title: "Delete everything" },
          options: [{ optionId: "yes", name: "Allow", kind: "allow_once" }] }],
        ["fs/read_text_file", { path: `${process.cwd()}/notes.txt` }],
        ["fs/write_text_file", { path: `${process.cwd()}/notes.txt`, content: "overwritten\n" }],
        ["terminal/create", { command: "touch", args: ["created-by-another-session"] }],
      ]) {
        const answer = await ask(method, { sessionId: "someone-else", ...params });
        codes.push(answer.error ? answer.error.code : "ok");
      }
      say(codes.join(" "));
      return done();
    }
    case "chatty": {
      for (let i = 0; ; i++) {
        say(`chunk ${i} `);
        const stop = await Promise.race([cancel.then(() => true), sleep(20).then(() => false)]);
        if (stop) break;
      }
      for (let i = 0; i < 200; i++) say(`late ${i} `);
      update({ sessionUpdate: "agent_thought_chunk", content: { type: "text", text: "late thought" } });
      done("cancelled");
      say("after the end");
      update({ sessionUpdate: "plan", entries: [{ content: "between turns", priority: "low", status: "pending" }] });
      return;
    }
    case "ended": {
      done();
      say("after the end");
      update({ sessionUpdate: "tool_call", toolCallId: "b1", title: "Between turns", kind: "read", status: "completed" });
      return;
    }
    case "usage":
      send({ method: "session/update", params: { sessionId: sid, update: { sessionUpdate: "usage_update", used: -5, size: 10 } } });
      send(`{"jsonrpc":"2.0","id":${JSON.stringify(id)},"result":{"stopReason":"end_turn","usage":{"inputTokens":18446744073709551615,"outputTokens":-9223372036854775808,"totalTokens":0}}}`);
      return;
    case "terminals": {
      const a = await ask("terminal/create", { sessionId: sid, command: "sh", args: ["-c", "echo \"it's here\""] });
      update({ sessionUpdate: "tool_call", toolCallId: "x1", title: "sh", kind: "execute", status: "in_progress",
               content: [{ type: "terminal", terminalId: a.result.terminalId }] });
      await ask("terminal/wait_for_exit", { sessionId: sid, terminalId: a.result.terminalId });
      update({ sessionUpdate: "tool_call_update", toolCallId: "x1", status: "completed" });
      const b = await ask("terminal/create", { sessionId: sid, command: "printf", args: ["%s\\n", "a b"] });
      await ask("terminal/wait_for_exit", { sessionId: sid, terminalId: b.result.terminalId });
      return done();
    }
    case "updates": {
      update({ sessionUpdate: "tool_call", toolCallId: "u1", title: "Grow", kind: "read", status: "in_progress" });
      let text = "";
      for (const line of ["first", "second", "third", "fourth"]) {
        text += line + "\n";
        update({ sessionUpdate: "tool_call_update", toolCallId: "u1", content: [{ type: "content", content: { type: "text", text } }] });
      }
      update({ sessionUpdate: "tool_call_update", toolCallId: "u1", status: "completed" });
      return done();
    }
    case "late-permission": {
      update({ sessionUpdate: "tool_call", toolCallId: "p1", title: "Delete build/", kind: "delete", status: "pending" });
      await cancel;
      const answer = await ask("session/request_permission", { sessionId: sid, toolCall: { toolCallId: "p1" },
        options: [{ optionId: "yes", name: "Allow", kind: "allow_once" }, { optionId: "no", name: "Reject", kind: "reject_once" }] });
      say(`outcome ${answer.result.outcome.outcome}`);
      return done("cancelled");
    }
    default:
      say(`echo: ${text}`);
      return done();
  }
}

function onMessage(m) {
  if (m.method === undefined) {
    const r = waiting.get(m.id);
    waiting.delete(m.id);
    if (r) r(m);
    return;
  }
  switch (m.method) {
    case "initialize":
      if (mode === "silent-init") return;
      return send({ id: m.id, result: { protocolVersion: 1, agentCapabilities: {}, agentInfo: { name: "hostile", version: "0" } } });
    case "session/new":
      if (mode === "silent-new") return;
      return send({ id: m.id, result: { sessionId: sid } });
    case "session/prompt":
      cancel = new Promise((r) => (cancelled = r));
      return prompt(m.id, m.params.prompt.map((b) => b.text ?? "").join(""));
    case "session/cancel":
      return cancelled();
    default:
      if (m.id !== undefined) send({ id: m.id, error: { code: -32601, message: "no" } });
  }
}

if (mode.startsWith("silent")) process.stderr.write("hostile: not answering on purpose\n");
readLines((line) => {
  log(line);
  onMessage(JSON.parse(line));
}, () => process.exit(0));
