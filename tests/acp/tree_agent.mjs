// An agent whose commands leave processes behind that left their group: a session of their
// own, a double fork, one deaf to SIGTERM. Prompts:
//   create MARK stay|exit  a terminal running such a tree (its shell waits, or exits once the
//                          tree is in place: once it sees the file MARK in its folder)
//   finish                 waits for the terminal to exit
//   release | kill         terminal/release or terminal/kill on it
//   detach MARK            the agent itself starts a process in a session of its own
// Each process carries MARK in its command line ("sleep 1000.MARK"), for the test to look for.
import { spawn } from "node:child_process";
import process from "node:process";
import * as acp from "@agentclientprotocol/sdk";

const treeScript = (mark, stay) =>
  `setsid sleep 1000.${mark} & (setsid sh -c 'trap "" TERM; sleep 1001.${mark}' &); ` +
  (stay ? `sleep 1002.${mark}` : `while [ ! -e ${mark} ]; do sleep 0.01; done`);

let terminalId = null;
const app = acp.agent({ name: "tree-agent" });

app.onRequest(acp.methods.agent.initialize, async () => ({
  protocolVersion: 1,
  agentCapabilities: {},
  agentInfo: { name: "tree-agent", version: "0.1" },
  authMethods: [],
}));

app.onRequest(acp.methods.agent.session.new, async () => ({ sessionId: "tree-1" }));

app.onRequest(acp.methods.agent.session.prompt, async ({ params, client }) => {
  const sessionId = params.sessionId;
  const [what, mark, how] = params.prompt.map((b) => b.text ?? "").join("").trim().split(/\s+/);
  if (what === "create") {
    ({ terminalId } = await client.request(acp.methods.client.terminal.create, {
      sessionId, command: "sh", args: ["-c", treeScript(mark, how === "stay")] }));
  } else if (what === "finish") {
    await client.request(acp.methods.client.terminal.waitForExit, { sessionId, terminalId });
  } else if (what === "release") {
    await client.request(acp.methods.client.terminal.release, { sessionId, terminalId });
  } else if (what === "kill") {
    await client.request(acp.methods.client.terminal.kill, { sessionId, terminalId });
  } else if (what === "detach") {
    spawn("setsid", ["sleep", `1003.${mark}`], { detached: true, stdio: "ignore" }).unref();
  }
  return { stopReason: "end_turn" };
});

const output = new WritableStream({ write: (chunk) => void process.stdout.write(chunk) });
const input = new ReadableStream({
  start(controller) {
    process.stdin.on("data", (data) => controller.enqueue(new Uint8Array(data)));
    process.stdin.on("end", () => controller.close());
  },
});
app.connect(acp.ndJsonStream(output, input));
