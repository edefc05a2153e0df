import { afterEach, describe, expect, it, vi } from "vitest";
import { types } from "node:util";
import { emit, invoke, setChannelForTests, shellOp } from "./channel";

afterEach(() => {
  vi.unstubAllGlobals();
  setChannelForTests(null);
});

function replying(status: number, body: string) {
  return vi.fn().mockResolvedValue(new Response(body, { status }));
}

describe("harness channel", () => {
  it("resolves with the value and sends the arguments as JSON", async () => {
    const fetcher = replying(200, '{"ok":true,"value":{"a":1}}');
    vi.stubGlobal("fetch", fetcher);
    await expect(invoke("get_book", { id: "x" })).resolves.toEqual({ a: 1 });
    expect(fetcher.mock.calls[0][0]).toBe("/ipc/get_book");
    expect(fetcher.mock.calls[0][1].body).toBe('{"id":"x"}');
  });

  it("calls a command without arguments with an empty body", async () => {
    const fetcher = replying(200, '{"ok":true,"value":true}');
    vi.stubGlobal("fetch", fetcher);
    await expect(invoke("is_db_ready")).resolves.toBe(true);
    expect(fetcher.mock.calls[0][1].body).toBe("");
  });

  it("rejects with the native error text as a plain string", async () => {
    vi.stubGlobal("fetch", replying(200, '{"ok":false,"error":"Book not found"}'));
    await expect(invoke("get_book", { id: "x" })).rejects.toBe("Book not found");
  });

  it("rejects with a string when the answer is not JSON or the network fails", async () => {
    vi.stubGlobal("fetch", replying(404, "Not Found"));
    await expect(shellOp("app.version")).rejects.toBe("HTTP 404 from /op/app.version");
    vi.stubGlobal("fetch", vi.fn().mockRejectedValue(new TypeError("Failed to fetch")));
    await expect(invoke("get_books")).rejects.toBe("Failed to fetch");
  });
});

/** Svelte's state is a Proxy over its object; this one stands for it. */
function stateLike<T extends object>(value: T): T {
  return new Proxy(value, {});
}

/** True when a Proxy sits anywhere inside `value`. */
function holdsProxy(value: unknown): boolean {
  if (value === null || typeof value !== "object") return false;
  if (types.isProxy(value)) return true;
  return Object.values(value).some(holdsProxy);
}

describe("both channels carry plain data", () => {
  const preview = () => stateLike({ title: "Imported", chapters: stateLike([stateLike({ title: "One", words: 3 })]) });
  const plain = { preview: { title: "Imported", chapters: [{ title: "One", words: 3 }] } };

  it("the window's handler gets the JSON text of a Proxy, for commands, emits and shell operations", async () => {
    const posted: unknown[] = [];
    // Like the window's handler: a message it cannot copy is never answered.
    const postMessage = (message: unknown) => {
      posted.push(message);
      return holdsProxy(message) ? new Promise(() => {}) : Promise.resolve(null);
    };
    vi.stubGlobal("window", { webkit: { messageHandlers: { olvane: { postMessage } } } });
    setChannelForTests(null);
    await invoke("confirm_import", { preview: preview() });
    await shellOp("dialog.open", { filters: stateLike([stateLike({ name: "Word", extensions: ["docx"] })]) });
    await emit("probe", stateLike({ preview: preview() }));
    expect(posted.some(holdsProxy)).toBe(false);
    expect(posted.map((m) => JSON.parse(m as string))).toEqual([
      { kind: "invoke", cmd: "confirm_import", args: plain },
      { kind: "op", op: "dialog.open", args: { filters: [{ name: "Word", extensions: ["docx"] }] } },
      { kind: "emit", event: "probe", payload: plain },
    ]);
  });

  it("the harness gets the same data as JSON text", async () => {
    const fetcher = replying(200, '{"ok":true,"value":null}');
    vi.stubGlobal("fetch", fetcher);
    await invoke("confirm_import", { preview: preview() });
    expect(JSON.parse(fetcher.mock.calls[0][1].body)).toEqual(plain);
  });

  it("a value JSON cannot carry is refused with its reason on both channels, and nothing is sent", async () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const fetcher = replying(200, '{"ok":true,"value":null}');
    vi.stubGlobal("fetch", fetcher);
    await expect(invoke("save_content", { content: cyclic })).rejects.toMatch(/^The message cannot be sent: .*circular/i);
    expect(fetcher).not.toHaveBeenCalled();
    const postMessage = vi.fn().mockResolvedValue(null);
    vi.stubGlobal("window", { webkit: { messageHandlers: { olvane: { postMessage } } } });
    setChannelForTests(null);
    await expect(shellOp("dialog.save", { size: 1n as unknown })).rejects.toMatch(/^The message cannot be sent: .*BigInt/i);
    expect(postMessage).not.toHaveBeenCalled();
  });
});
