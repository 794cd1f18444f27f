// A small scripted agent for trying korvane-tui's ACP path without an agent of your own
// (scripts/demo.sh --acp). It speaks the Agent Client Protocol through the protocol's SDK and
// answers every prompt the same way: a few words first, a plan, a command whose output streams
// live, an edit that asks for approval with its diff, and a reply in Markdown.
//
// Options: --login (session/new asks for a login first; the surface offers the agent's methods).
import process from "node:process";
import * as acp from "@agentclientprotocol/sdk";

const args = process.argv.slice(2);
const wantsLogin = args.includes("--login");
let loggedIn = !wantsLogin;

const input = new ReadableStream({
  start(controller) {
    process.stdin.on("data", (d) => controller.enqueue(new Uint8Array(d)));
    process.stdin.on("end", () => controller.close());
  },
});
const output = new WritableStream({ write: (chunk) => void process.stdout.write(chunk) });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let cancelled = false;

const app = acp.agent({ name: "demo-agent" });

app.onRequest(acp.methods.agent.initialize, async () => ({
  protocolVersion: 1,
  agentCapabilities: { loadSession: false },
  agentInfo: { name: "demo-agent", title: "Demo Agent", version: "1.0" },
  authMethods: wantsLogin
    ? [{ id: "demo-login", name: "Demo login", description: "pretends to sign you in; nothing leaves this machine" }]
    : [],
}));

app.onRequest(acp.methods.agent.authenticate, async () => {
  loggedIn = true;
  return {};
});

app.onRequest(acp.methods.agent.session.new, async () => {
  if (!loggedIn) throw acp.RequestError.authRequired();
  return {
    sessionId: "demo-1",
    configOptions: [
      { id: "model", name: "Model", category: "model", type: "select", currentValue: "scripted",
        options: [{ value: "scripted", name: "Scripted" }] },
    ],
    modes: {
      currentModeId: "code",
      availableModes: [
        { id: "code", name: "Code", description: "reads, runs and edits" },
        { id: "ask", name: "Ask", description: "only answers" },
      ],
    },
  };
});

app.onRequest(acp.methods.agent.session.setMode, async () => ({}));
app.onRequest(acp.methods.agent.session.setConfigOption, async () => ({
  configOptions: [
    { id: "model", name: "Model", category: "model", type: "select", currentValue: "scripted",
      options: [{ value: "scripted", name: "Scripted" }] },
  ],
}));

app.onNotification(acp.methods.agent.session.cancel, async () => {
  cancelled = true;
});

app.onRequest(acp.methods.agent.session.prompt, async ({ params, client }) => {
  const sid = params.sessionId;
  const cwd = process.cwd();
  cancelled = false;
  const update = (u) => client.notify(acp.methods.client.session.update, { sessionId: sid, update: u });
  const say = async (text) => {
    for (const word of text.split(/(?<= )/)) {
      await update({ sessionUpdate: "agent_message_chunk", content: { type: "text", text: word } });
      await sleep(15);
    }
  };
  const asked = params.prompt.map((b) => b.text ?? "").join("").trim();

  await say("Let me look at the workspace first.\n");
  await update({
    sessionUpdate: "plan",
    entries: [
      { content: "look at the files", priority: "high", status: "in_progress" },
      { content: "add a line to NOTES.md", priority: "medium", status: "pending" },
      { content: "sum up what changed", priority: "low", status: "pending" },
    ],
  });

  // A command whose output arrives line by line.
  const { terminalId } = await client.request(acp.methods.client.terminal.create, {
    sessionId: sid,
    command: "sh",
    args: ["-c", "ls -la; for i in 1 2 3; do sleep 0.5; echo \"checked $i of 3\"; done"],
  });
  await update({ sessionUpdate: "tool_call", toolCallId: "look", title: "List the files", kind: "execute", status: "in_progress", content: [{ type: "terminal", terminalId }] });
  const exit = await client.request(acp.methods.client.terminal.waitForExit, { sessionId: sid, terminalId });
  await client.request(acp.methods.client.terminal.release, { sessionId: sid, terminalId });
  await update({ sessionUpdate: "tool_call_update", toolCallId: "look", status: exit.exitCode === 0 ? "completed" : "failed" });
  if (cancelled) return { stopReason: "cancelled" };

  // An edit that waits for the user's approval, shown as a diff.
  const path = `${cwd}/NOTES.md`;
  let before = "";
  try {
    before = (await client.request(acp.methods.client.fs.readTextFile, { sessionId: sid, path })).content;
  } catch {}
  const after = `${before}${before && !before.endsWith("\n") ? "\n" : ""}- ${asked || "a note"}\n`;
  await update({ sessionUpdate: "tool_call", toolCallId: "edit", title: "Edit NOTES.md", kind: "edit", status: "pending", locations: [{ path }] });
  const answer = await client.request(acp.methods.client.session.requestPermission, {
    sessionId: sid,
    toolCall: { toolCallId: "edit", content: [{ type: "diff", path, oldText: before, newText: after }] },
    options: [
      { optionId: "always", name: "Always allow edits", kind: "allow_always" },
      { optionId: "once", name: "Allow", kind: "allow_once" },
      { optionId: "no", name: "Reject", kind: "reject_once" },
    ],
  });
  const allowed = answer.outcome.outcome === "selected" && answer.outcome.optionId !== "no";
  if (allowed) await client.request(acp.methods.client.fs.writeTextFile, { sessionId: sid, path, content: after });
  await update({ sessionUpdate: "tool_call_update", toolCallId: "edit", status: allowed ? "completed" : "failed" });
  if (cancelled) return { stopReason: "cancelled" };

  await update({ sessionUpdate: "usage_update", used: 5120, size: 200000 });
  await say(
    allowed
      ? "## Done\n\nI listed the files and added one line to `NOTES.md`:\n\n" +
          "```\n- " + (asked || "a note") + "\n```\n\n" +
          "- **Plan**, **terminal output** and the **diff** came from me over ACP.\n" +
          "- Send another prompt to go round again, or `/exit` to leave.\n"
      : "## Nothing changed\n\nYou rejected the edit, so `NOTES.md` is as it was.\n",
  );
  return { stopReason: "end_turn" };
});

app.connect(acp.ndJsonStream(output, input));
