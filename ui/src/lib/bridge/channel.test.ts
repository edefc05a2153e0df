import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, setChannelForTests, shellOp } from "./channel";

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
