#!/usr/bin/env node
// A scripted ACP agent for tests: it obeys directives written in the prompt text (see README.md).
import { Readable, Writable } from "node:stream";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import crypto from "node:crypto";
import * as acp from "@agentclientprotocol/sdk";

const env = process.env;
const stateDir = env.FAKE_ACP_STATE_DIR || path.join(os.tmpdir(), "fake-acp-agent");

const sessions = new Map(); // sessionId -> { cwd, modeId, config, cancel }

function defaultConfig() {
  return { model: env.FAKE_ACP_MODEL || "small", effort: "medium" };
}

function configOptions(s) {
  if (env.FAKE_ACP_NO_CONFIG) return undefined;
  return [
    {
      id: "model",
      name: "Model",
      category: "model",
      type: "select",
      currentValue: s.config.model,
      options: [
        { value: "small", name: "Small" },
        { value: "large", name: "Large" },
      ],
    },
    {
      id: "effort",
      name: "Effort",
      category: "thought_level",
      type: "select",
      currentValue: s.config.effort,
      options: [
        { value: "low", name: "Low" },
        { value: "medium", name: "Medium" },
        { value: "high", name: "High" },
      ],
    },
  ];
}

function modes(s) {
  return {
    currentModeId: s.modeId,
    availableModes: [
      { id: "default", name: "Default" },
      { id: "plan", name: "Plan" },
    ],
  };
}

function sessionReply(s) {
  const out = { modes: modes(s) };
  const opts = configOptions(s);
  if (opts) out.configOptions = opts;
  return out;
}

// History of a session lives in a file (a JSON line per entry, the first one about the session),
// so a second process can replay it (session/load). Appending keeps a turn's cost flat.
function historyFile(id) {
  return path.join(stateDir, id.replace(/[^A-Za-z0-9_-]/g, "_") + ".jsonl");
}
function readHistory(id) {
  let text;
  try {
    text = fs.readFileSync(historyFile(id), "utf8");
  } catch {
    return null;
  }
  const [head, ...rest] = text.split("\n").filter((l) => l);
  const h = JSON.parse(head);
  h.lines = rest.map((l) => JSON.parse(l));
  h.updatedAt = fs.statSync(historyFile(id)).mtime.toISOString();
  return h;
}
function startHistory(id, meta) {
  fs.mkdirSync(stateDir, { recursive: true });
  fs.writeFileSync(historyFile(id), JSON.stringify(meta) + "\n");
}
function appendHistory(id, lines) {
  if (lines.length) fs.appendFileSync(historyFile(id), lines.map((l) => JSON.stringify(l) + "\n").join(""));
}

function promptText(prompt) {
  return (prompt || [])
    .filter((b) => b && b.type === "text")
    .map((b) => b.text)
    .join("\n");
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const app = acp.agent({ name: "fake-acp-agent" });

app.onRequest("initialize", () => ({
  protocolVersion: 1,
  agentCapabilities: {
    loadSession: !env.FAKE_ACP_NO_LOAD,
    promptCapabilities: { image: true, audio: false, embeddedContext: true },
  },
  agentInfo: { name: "fake-acp-agent", version: "0.1.0" },
}));

app.onRequest("session/new", ({ params }) => {
  if (env.FAKE_ACP_REFUSE_NEW) throw new acp.RequestError(-32000, env.FAKE_ACP_REFUSE_NEW);
  const id = "sess-" + crypto.randomBytes(6).toString("hex");
  const s = { cwd: params.cwd, modeId: "default", config: defaultConfig(), mcpServers: params.mcpServers };
  sessions.set(id, s);
  startHistory(id, { cwd: params.cwd });
  if (env.FAKE_ACP_NO_SESSION_ID) return sessionReply(s);
  return { sessionId: id, ...sessionReply(s) };
});

function reopen(params, replay) {
  const h = readHistory(params.sessionId);
  if (!h) throw new acp.RequestError(-32002, "Resource not found", { details: `session ${params.sessionId} not found` });
  const s = { cwd: params.cwd, modeId: "default", config: defaultConfig(), mcpServers: params.mcpServers };
  sessions.set(params.sessionId, s);
  return { h, s };
}

app.onRequest("session/load", async ({ params, client }) => {
  const { h, s } = reopen(params);
  for (const line of h.lines) {
    const sessionUpdate = line.role === "user" ? "user_message_chunk" : "agent_message_chunk";
    await client.notify("session/update", {
      sessionId: params.sessionId,
      update: { sessionUpdate, content: { type: "text", text: line.text } },
    });
  }
  return sessionReply(s);
});

app.onRequest("session/resume", ({ params }) => {
  const { s } = reopen(params);
  return sessionReply(s);
});

app.onRequest("session/list", ({ params }) => {
  let files = [];
  try {
    files = fs.readdirSync(stateDir).filter((f) => f.endsWith(".jsonl"));
  } catch {}
  const out = [];
  for (const f of files) {
    const id = f.slice(0, -6);
    const h = readHistory(id);
    if (!h || (params.cwd && h.cwd !== params.cwd)) continue;
    const first = h.lines.find((l) => l.role === "user");
    out.push({ sessionId: id, cwd: h.cwd, title: first ? first.text.slice(0, 60) : null, updatedAt: h.updatedAt });
  }
  return { sessions: out };
});

app.onRequest("session/set_mode", ({ params }) => {
  const s = sessions.get(params.sessionId);
  if (!s) throw new acp.RequestError(-32002, "Resource not found");
  if (!["default", "plan"].includes(params.modeId)) throw new acp.RequestError(-32602, `unknown mode ${params.modeId}`);
  s.modeId = params.modeId;
  return {};
});

app.onRequest("session/set_config_option", ({ params }) => {
  const s = sessions.get(params.sessionId);
  if (!s) throw new acp.RequestError(-32002, "Resource not found");
  if (!(params.configId in s.config)) {
    throw new acp.RequestError(-32602, "Invalid params", { details: `unknown config option ${params.configId}` });
  }
  s.config[params.configId] = params.value;
  return { configOptions: configOptions(s) || [] };
});

app.onNotification("session/cancel", ({ params }) => {
  const s = sessions.get(params.sessionId);
  if (s && s.cancel) s.cancel();
});

app.onRequest("session/prompt", async ({ params, client }) => {
  const sessionId = params.sessionId;
  const s = sessions.get(sessionId);
  if (!s) throw new acp.RequestError(-32002, "Resource not found", { details: `session ${sessionId} not found` });
  let cancelled = false;
  let wake = () => {};
  s.cancel = () => {
    cancelled = true;
    wake();
  };
  const text = promptText(params.prompt);
  const said = [];
  const say = async (t) => {
    said.push(t);
    await client.notify("session/update", {
      sessionId,
      update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text: t } },
    });
  };
  const pause = (ms) =>
    new Promise((resolve) => {
      const t = setTimeout(resolve, ms);
      wake = () => {
        clearTimeout(t);
        resolve();
      };
    });
  let stopReason = "end_turn";
  const images = (params.prompt || []).filter((b) => b && b.type === "image");
  const run = async (line) => {
      const sp = line.indexOf(" ");
      const word = sp < 0 ? line.slice(1) : line.slice(1, sp);
      const arg = sp < 0 ? "" : line.slice(sp + 1);
      switch (word) {
        case "say":
          await say(arg);
          return;
        case "split": {
          const [n, ...rest] = arg.split(" ");
          const t = rest.join(" ");
          const count = Math.max(1, parseInt(n, 10) || 1);
          const size = Math.ceil(t.length / count);
          for (let i = 0; i < count; i++) await say(t.slice(i * size, (i + 1) * size));
          return;
        }
        case "repeat": {
          const [n, ...rest] = arg.split(" ");
          const t = rest.join(" ");
          const count = parseInt(n, 10) || 0;
          for (let i = 0; i < count && !cancelled; i++) {
            said.push(t);
            // Not awaited one by one: the stream keeps its order, and many chunks flow faster.
            client.notify("session/update", {
              sessionId,
              update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text: t } },
            });
            if (i % 1000 === 999) await sleep(0);
          }
          return;
        }
        case "sleep":
          await pause(parseInt(arg, 10) || 0);
          return;
        case "hang":
          while (!cancelled) await pause(3600 * 1000);
          return;
        case "permission": {
          const wanted = arg || "allow=allow_once=Allow,reject=reject_once=Reject";
          const options = wanted.split(",").map((o) => {
            const [optionId, kind, ...name] = o.split("=");
            const opt = { optionId, name: name.join("=") || optionId, kind: kind || undefined };
            if (!opt.kind) delete opt.kind;
            return opt;
          });
          const resp = await client.request("session/request_permission", {
            sessionId,
            toolCall: { toolCallId: "call-" + crypto.randomBytes(3).toString("hex"), title: "Run a tool" },
            options,
          });
          const o = resp.outcome;
          await say(o.outcome === "selected" ? `permission: selected ${o.optionId}` : `permission: ${o.outcome}`);
          return;
        }
        case "read-file": {
          try {
            const r = await client.request("fs/read_text_file", { sessionId, path: arg || "/etc/hostname" });
            await say(`read-file: ${r.content}`);
          } catch (e) {
            await say(`read-file failed: ${e.code} ${e.message}`);
          }
          return;
        }
        case "terminal": {
          try {
            await client.request("terminal/create", { sessionId, command: arg || "true" });
            await say("terminal: created");
          } catch (e) {
            await say(`terminal failed: ${e.code} ${e.message}`);
          }
          return;
        }
        case "stderr":
          process.stderr.write(arg + "\n");
          return;
        case "garbage":
          process.stdout.write(arg + "\n");
          return;
        case "mode-update":
          s.modeId = arg;
          await client.notify("session/update", { sessionId, update: { sessionUpdate: "current_mode_update", currentModeId: arg } });
          return;
        case "config-update": {
          const [k, v] = arg.split("=");
          if (k) s.config[k] = v;
          await client.notify("session/update", {
            sessionId,
            update: { sessionUpdate: "config_option_update", configOptions: configOptions(s) || [] },
          });
          return;
        }
        case "echo-params":
          await say(JSON.stringify(params));
          return;
        case "echo-session":
          await say(JSON.stringify({ cwd: s.cwd, mcpServers: s.mcpServers, modeId: s.modeId, config: s.config }));
          return;
        case "env":
          await say(`${arg}=${env[arg] ?? ""}`);
          return;
        case "stop":
          stopReason = arg || "end_turn";
          return;
        case "fail":
          throw new acp.RequestError(-32000, arg || "");
        case "fail-details":
          throw new acp.RequestError(-32000, "Internal error", { details: arg });
        case "crash":
          process.exit(parseInt(arg, 10) || 1);
        case "crash-once": {
          // Exits the first time only: the marker file in the state folder remembers it.
          const [name, code] = arg.split(" ");
          const marker = path.join(stateDir, "crashed-" + (name || "x").replace(/[^A-Za-z0-9_-]/g, "_"));
          if (fs.existsSync(marker)) return;
          fs.mkdirSync(stateDir, { recursive: true });
          fs.writeFileSync(marker, "");
          process.exit(parseInt(code, 10) || 1);
        }
        case "wait-file":
          while (!cancelled && !fs.existsSync(arg)) await pause(50);
          return;
        case "images":
          await say(`images: ${images.length} ${images.map((b) => `${b.mimeType}:${b.data.length}`).join(" ")}`.trim());
          return;
        case "if-starts":
        case "unless-starts": {
          const [prefix, directive] = arg.split(" => ");
          if (directive && text.startsWith(prefix) === (word === "if-starts")) await run(directive.trim());
          return;
        }
        default:
          await say(`unknown directive @${word}`);
      }
  };
  try {
    for (const raw of text.split("\n")) {
      const line = raw.trim();
      if (!line.startsWith("@")) continue;
      if (cancelled) break;
      await run(line);
    }
  } finally {
    s.cancel = null;
    const lines = [{ role: "user", text }];
    if (said.length) lines.push({ role: "agent", text: said.join("") });
    appendHistory(sessionId, lines);
  }
  if (cancelled) stopReason = "cancelled";
  return { stopReason };
});

const input = Readable.toWeb(process.stdin);
const output = Writable.toWeb(process.stdout);
const conn = app.connect(acp.ndJsonStream(output, input));
conn.closed.then(() => process.exit(0));
