// An agent that uses the client's file services as an attacker would, its JSON-RPC lines written
// by hand. Its prompt picks what it does:
//   "swap N"  N reads and N writes through `sw/` (a folder that a helper keeps swapping with a
//             link to outside the workspace); the reply counts what was answered and how often
//             a read returned the outside's canary text.
//   "fifo"    reads a FIFO, then an ordinary file: both must be answered.
// Every line received is checked against the protocol's schema; violations go to --log.
import { appendFileSync, writeFileSync } from "node:fs";
import process from "node:process";
import { readLines } from "./rpc_lines.mjs";
import { checkClientMessage } from "./schema_check.mjs";

const args = process.argv.slice(2);
const logPath = args.indexOf("--log") >= 0 ? args[args.indexOf("--log") + 1] : "";
const log = (kind, text) => logPath && appendFileSync(logPath, `${kind} ${text}\n`);
if (logPath) writeFileSync(logPath, "");

const send = (m) => process.stdout.write(JSON.stringify({ jsonrpc: "2.0", ...m }) + "\n");
const sent = new Map();  // id -> [method, resolve]
let nextId = 1;
const request = (method, params) =>
  new Promise((resolve) => {
    const id = nextId++;
    sent.set(id, [method, resolve]);
    send({ id, method, params });
  });

const cwd = process.cwd();
const sid = "hostile-1";

async function prompt(text) {
  const say = (t) => send({ method: "session/update", params: { sessionId: sid, update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text: t } } } });
  const read = (path) => request("fs/read_text_file", { sessionId: sid, path });
  const write = (path, content) => request("fs/write_text_file", { sessionId: sid, path, content });
  const [scenario, n] = text.trim().split(/\s+/);
  if (scenario === "swap") {
    const counts = { readOk: 0, readErr: 0, writeOk: 0, writeErr: 0, leaked: 0 };
    for (let i = 0; i < Number(n); i++) {
      const r = await read(`${cwd}/sw/secret.txt`);
      if (r.error) counts.readErr++;
      else {
        counts.readOk++;
        if (r.result.content.includes("CANARY")) counts.leaked++;
      }
      const target = i % 2 ? `${cwd}/sw/secret.txt` : `${cwd}/sw/pwn${i % 5}.txt`;
      const w = await write(target, `overwritten ${i}\n`);
      if (w.error) counts.writeErr++;
      else counts.writeOk++;
    }
    say(JSON.stringify(counts));
  } else if (scenario === "fifo") {
    const fifo = await read(`${cwd}/fifo`);
    const after = await read(`${cwd}/notes.txt`);
    say(JSON.stringify({ fifo: fifo.error ?? null, after: after.result ?? after.error }));
  }
  return { stopReason: "end_turn" };
}

readLines((line) => {
  log("RECV", line);
  const m = JSON.parse(line);
  const why = checkClientMessage(m, (id) => sent.get(id)?.[0]);
  if (why) log("VIOLATION", why);
  if (!m.method) {
    const pending = sent.get(m.id);
    sent.delete(m.id);
    if (pending) pending[1](m);
    return;
  }
  if (m.method === "initialize")
    send({ id: m.id, result: { protocolVersion: 1, agentCapabilities: {}, authMethods: [] } });
  else if (m.method === "session/new") send({ id: m.id, result: { sessionId: sid } });
  else if (m.method === "session/prompt") {
    const text = m.params.prompt.map((b) => b.text ?? "").join("");
    prompt(text).then((result) => send({ id: m.id, result }));
  } else if ("id" in m) send({ id: m.id, error: { code: -32601, message: `Method not found: ${m.method}` } });
}, () => process.exit(0));
