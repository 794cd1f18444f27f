// Checks every message the client sends against the protocol's own JSON Schema
// (schema/v1/schema.json of @agentclientprotocol/sdk): requests and notifications by their
// method, responses by the method of the request they answer.
import { readFileSync } from "node:fs";
import Ajv2020 from "ajv/dist/2020.js";

const schemaPath = new URL("./node_modules/@agentclientprotocol/sdk/schema/v1/schema.json", import.meta.url);
const schema = JSON.parse(readFileSync(schemaPath, "utf8"));
const ajv = new Ajv2020({ strict: false, validateFormats: false, allErrors: false });
ajv.addSchema(schema, "acp");

const defs = Object.entries(schema.$defs);
function defFor(method, side, suffix) {
  const hit = defs.find(([name, d]) => d["x-method"] === method && d["x-side"] === side && name.endsWith(suffix));
  return hit ? hit[0] : null;
}
const cache = new Map();
function validator(name) {
  if (!cache.has(name)) cache.set(name, ajv.getSchema(`acp#/$defs/${name}`));
  return cache.get(name);
}

// Returns null when the message is valid, else why not. `methodOf(id)` names the request an
// answer belongs to (one this agent sent).
export function checkClientMessage(msg, methodOf) {
  if (typeof msg !== "object" || msg === null || Array.isArray(msg)) return "not an object";
  if (msg.jsonrpc !== "2.0") return "jsonrpc is not \"2.0\"";
  const check = (name, value) => {
    const v = validator(name);
    if (!v) return `no schema named ${name}`;
    return v(value) ? null : `${name}: ${ajv.errorsText(v.errors)}`;
  };
  if (typeof msg.method === "string") {
    const isRequest = "id" in msg;
    const name = defFor(msg.method, "agent", isRequest ? "Request" : "Notification");
    if (!name) return `the client sent an unknown method ${msg.method}`;
    return check(name, msg.params ?? {});
  }
  if (!("id" in msg)) return "neither a method nor an id";
  if ("error" in msg) return check("Error", msg.error);
  const method = methodOf(msg.id);
  if (!method) return null;  // an answer to a line the test wrote by hand; the test checks it
  const name = defFor(method, "client", "Response");
  if (!name) return `no response schema for ${method}`;
  return check(name, msg.result);
}
