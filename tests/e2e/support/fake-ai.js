// Fake AI provider servers for the browser tests: one server per protocol
// (Anthropic messages, OpenAI chat completions, Gemini content generation, an
// Ollama server) on 127.0.0.1 and a port of its own. Each checks the path,
// headers and body of every request against its protocol, records the request,
// and answers from a script the test sets.
import http from "node:http";
import net from "node:net";

export const PROTOCOLS = ["anthropic", "openai", "gemini", "ollama"];

const isText = (v) => typeof v === "string";
const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

function onlyKeys(problems, what, value, allowed) {
  for (const k of Object.keys(value)) if (!allowed.includes(k)) problems.push(`${what} has the unexpected field "${k}"`);
}

function checkTurns(problems, list, { roles }) {
  if (!Array.isArray(list)) {
    problems.push("messages is not an array");
    return;
  }
  list.forEach((m, i) => {
    if (!isObject(m)) return problems.push(`message ${i} is not an object`);
    onlyKeys(problems, `message ${i}`, m, ["role", "content"]);
    if (!roles.includes(m.role)) problems.push(`message ${i} has the role ${JSON.stringify(m.role)}`);
    if (!isText(m.content)) problems.push(`message ${i} has no text content`);
  });
}

/** The protocol rules; `req` is {method, path, query, headers, body, json}. Answers the problems found. */
const checks = {
  anthropic(req) {
    const p = [];
    if (req.method !== "POST" || req.path !== "/v1/messages") p.push(`unexpected ${req.method} ${req.path}`);
    if (req.headers["content-type"] !== "application/json") p.push(`content-type is ${req.headers["content-type"]}`);
    if (!req.headers["x-api-key"]) p.push("no x-api-key header");
    if (req.headers["anthropic-version"] !== "2023-06-01") p.push(`anthropic-version is ${req.headers["anthropic-version"]}`);
    if (req.headers.authorization !== undefined) p.push("an authorization header was sent");
    if (req.query.size > 0) p.push("the address has a query");
    const b = req.json;
    if (!isObject(b)) return [...p, "the body is not a JSON object"];
    onlyKeys(p, "the body", b, ["model", "max_tokens", "system", "messages"]);
    if (!isText(b.model) || b.model === "") p.push("no model");
    if (!Number.isInteger(b.max_tokens)) p.push("max_tokens is not an integer");
    if (b.system !== undefined && !isText(b.system)) p.push("system is not a text");
    checkTurns(p, b.messages, { roles: ["user", "assistant"] });
    return p;
  },
  openai(req) {
    const p = [];
    if (req.method !== "POST" || req.path !== "/v1/chat/completions") p.push(`unexpected ${req.method} ${req.path}`);
    if (req.headers["content-type"] !== "application/json") p.push(`content-type is ${req.headers["content-type"]}`);
    if (!/^Bearer .+/.test(req.headers.authorization ?? "")) p.push("no bearer authorization");
    if (req.headers["x-api-key"] !== undefined) p.push("an x-api-key header was sent");
    if (req.query.size > 0) p.push("the address has a query");
    const b = req.json;
    if (!isObject(b)) return [...p, "the body is not a JSON object"];
    onlyKeys(p, "the body", b, ["model", "max_tokens", "messages"]);
    if (!isText(b.model) || b.model === "") p.push("no model");
    if (!Number.isInteger(b.max_tokens)) p.push("max_tokens is not an integer");
    checkTurns(p, b.messages, { roles: ["system", "user", "assistant"] });
    return p;
  },
  gemini(req) {
    const p = [];
    const m = /^\/v1beta\/models\/([^/]+):generateContent$/.exec(req.path);
    if (req.method !== "POST" || !m) p.push(`unexpected ${req.method} ${req.path}`);
    if (req.headers["content-type"] !== "application/json") p.push(`content-type is ${req.headers["content-type"]}`);
    if (req.headers.authorization !== undefined || req.headers["x-api-key"] !== undefined) p.push("a key header was sent");
    if ([...req.query.keys()].join() !== "key" || !req.query.get("key")) p.push("the query is not exactly key=…");
    const b = req.json;
    if (!isObject(b)) return [...p, "the body is not a JSON object"];
    onlyKeys(p, "the body", b, ["contents", "generationConfig"]);
    if (!Array.isArray(b.contents)) return [...p, "contents is not an array"];
    b.contents.forEach((c, i) => {
      if (!isObject(c)) return p.push(`turn ${i} is not an object`);
      onlyKeys(p, `turn ${i}`, c, ["role", "parts"]);
      if (c.role !== "user" && c.role !== "model") p.push(`turn ${i} has the role ${JSON.stringify(c.role)}`);
      if (!Array.isArray(c.parts) || c.parts.length !== 1 || !isText(c.parts[0]?.text)) p.push(`turn ${i} is not one text part`);
    });
    return p;
  },
  ollama(req) {
    const p = [];
    if (req.headers.authorization !== undefined || req.headers["x-api-key"] !== undefined) p.push("a key header was sent");
    if (req.method === "GET" && req.path === "/api/tags") {
      if (req.body !== "") p.push("the listing has a body");
      return p;
    }
    if (req.method !== "POST" || req.path !== "/v1/chat/completions") return [...p, `unexpected ${req.method} ${req.path}`];
    if (req.headers["content-type"] !== "application/json") p.push(`content-type is ${req.headers["content-type"]}`);
    const b = req.json;
    if (!isObject(b)) return [...p, "the body is not a JSON object"];
    onlyKeys(p, "the body", b, ["model", "messages", "stream"]);
    if (!isText(b.model) || b.model === "") p.push("no model");
    if (b.stream !== false) p.push("stream is not false");
    checkTurns(p, b.messages, { roles: ["system", "user", "assistant"] });
    return p;
  },
};

/** The key a request carries, by protocol (null for the local server). */
function keyOf(protocol, req) {
  if (protocol === "anthropic") return req.headers["x-api-key"] ?? null;
  if (protocol === "openai") return (req.headers.authorization ?? "").replace(/^Bearer /, "");
  if (protocol === "gemini") return req.query.get("key");
  return null;
}

/** The model a request names: in the body, or in the address for Gemini. */
function modelOf(protocol, req) {
  if (protocol === "gemini") {
    const m = /^\/v1beta\/models\/([^/]+):generateContent$/.exec(req.path);
    return m ? decodeURIComponent(m[1]) : null;
  }
  return isObject(req.json) ? req.json.model ?? null : null;
}

/** A successful answer holding `text`, in the protocol's own shape. */
export function successBody(protocol, text) {
  switch (protocol) {
    case "anthropic":
      return { id: "msg_fake", type: "message", role: "assistant", content: [{ type: "text", text }], stop_reason: "end_turn" };
    case "gemini":
      return { candidates: [{ content: { role: "model", parts: [{ text }] }, finishReason: "STOP" }] };
    default:
      return { id: "chatcmpl-fake", object: "chat.completion", choices: [{ index: 0, message: { role: "assistant", content: text }, finish_reason: "stop" }] };
  }
}

/** The answer a real provider gives for a key it does not know. */
function invalidKeyBody(protocol) {
  if (protocol === "anthropic") return { type: "error", error: { type: "authentication_error", message: "invalid x-api-key" } };
  if (protocol === "gemini") return { error: { code: 400, message: "API key not valid.", status: "INVALID_ARGUMENT" } };
  return { error: { message: "Incorrect API key provided.", type: "invalid_request_error", code: "invalid_api_key" } };
}

/**
 * Starts one fake server for `protocol`. `validKey` (cloud protocols): requests with
 * another key get a 401 as from the real provider. `models`: the local server's listing.
 *
 * Replies, for `reply()` (the next request only) and `replyAlways()` (the default):
 *   {text}                the protocol's success body holding `text`
 *   {status, body}        that status; an object body is sent as JSON
 *   {close: true}         the connection is closed without an answer
 *   {hang: true}          no answer until the server stops
 * The default is {text: "Fake reply."}.
 */
export async function startFakeAi(protocol, { validKey = null, models = [] } = {}) {
  if (!PROTOCOLS.includes(protocol)) throw new Error(`unknown protocol ${protocol}`);
  const requests = [];
  const queue = [];
  let always = { text: "Fake reply." };
  const hanging = new Set();
  const sockets = new Set();

  const send = (res, status, body) => {
    const text = typeof body === "string" ? body : JSON.stringify(body);
    res.writeHead(status, { "Content-Type": typeof body === "string" ? "text/plain; charset=utf-8" : "application/json" });
    res.end(text);
  };

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const address = new URL(req.url, "http://127.0.0.1");
      const body = Buffer.concat(chunks).toString("utf8");
      let json;
      try {
        json = body === "" ? undefined : JSON.parse(body);
      } catch {
        json = undefined;
      }
      const record = { method: req.method, path: address.pathname, query: address.searchParams, headers: req.headers, body, json };
      record.problems = checks[protocol](record);
      record.key = keyOf(protocol, record);
      record.model = modelOf(protocol, record);
      requests.push(record);

      if (record.problems.length > 0) return send(res, 400, { error: { message: `fake ${protocol}: ${record.problems.join("; ")}` } });
      if (protocol === "ollama" && req.method === "GET") {
        const r = queue.shift();
        if (r) return answer(res, r);
        return send(res, 200, { models });
      }
      if (validKey !== null && record.key !== validKey) return send(res, 401, invalidKeyBody(protocol));
      answer(res, queue.shift() ?? always);
    });
  });

  function answer(res, r) {
    if (r.close) {
      res.socket.destroy();
      return;
    }
    if (r.hang) {
      hanging.add(res);
      return;
    }
    if (r.text !== undefined) return send(res, 200, successBody(protocol, r.text));
    send(res, r.status ?? 200, r.body ?? "");
  }

  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${server.address().port}`;

  return {
    protocol,
    url,
    requests,
    /** The recorded chat or test requests (not the local server's listings). */
    get posts() {
      return requests.filter((r) => r.method === "POST");
    },
    /** The last recorded request. */
    get last() {
      return requests.at(-1);
    },
    reply(r) {
      queue.push(r);
    },
    replyAlways(r) {
      always = r;
    },
    setModels(list) {
      models = list;
    },
    /** Waits until `count` requests have arrived. */
    async until(count, timeout = 10000) {
      const end = Date.now() + timeout;
      while (requests.length < count && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
      if (requests.length < count) throw new Error(`fake ${protocol}: ${requests.length} of ${count} requests arrived`);
    },
    /** Stops the server; its port is closed from then on. */
    async stop() {
      for (const res of hanging) res.socket?.destroy();
      hanging.clear();
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

/** One fake server per protocol; `options` by protocol. */
export async function startFakeProviders(options = {}) {
  const servers = {};
  for (const p of PROTOCOLS) servers[p] = await startFakeAi(p, options[p] ?? {});
  return {
    ...servers,
    /** The harness's environment that sends the cloud providers' requests to the fakes. */
    env: {
      OLVANE_TEST_ANTHROPIC_API: servers.anthropic.url,
      OLVANE_TEST_OPENAI_API: servers.openai.url,
      OLVANE_TEST_GEMINI_API: servers.gemini.url,
    },
    async stop() {
      await Promise.all(PROTOCOLS.map((p) => servers[p].stop()));
    },
  };
}

/** An address on 127.0.0.1 where nothing listens. */
export async function closedPortUrl() {
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, "127.0.0.1", resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return `http://127.0.0.1:${port}`;
}
