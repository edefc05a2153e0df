import { describe, expect, it, vi } from "vitest";
import { contactServerError, sendContactMessage } from "./contact";

const form = { name: " Ann ", email: " ann@example.com ", subject: "", message: " Hi \n" };

describe("contact form", () => {
  it.each([
    [500, "", "Server error (500)"],
    [500, "<html>oops</html>", "Server error (500)"],
    [422, '{"error":"Invalid e-mail"}', "Invalid e-mail"],
    [400, '{"message":"x"}', "Server error (400)"],
    [400, '{"error":""}', "Server error (400)"],
  ])("status %s with %j shows %j", (status, body, text) => {
    expect(contactServerError(status, body)).toBe(text);
  });

  it("posts the trimmed fields as JSON", async () => {
    const fetcher = vi.fn().mockResolvedValue(new Response("{}", { status: 200 }));
    await expect(sendContactMessage(form, fetcher)).resolves.toEqual({ ok: true });
    const [url, init] = fetcher.mock.calls[0];
    expect(url).toMatch(/\/contact\.php$/);
    expect(init.headers).toEqual({ "Content-Type": "application/json", Accept: "application/json" });
    expect(JSON.parse(init.body)).toEqual({ name: "Ann", email: "ann@example.com", subject: "", message: "Hi" });
  });

  it("reports a server failure and a network failure", async () => {
    const failing = vi.fn().mockResolvedValue(new Response("nope", { status: 500 }));
    await expect(sendContactMessage(form, failing)).resolves.toEqual({ ok: false, error: "Server error (500)" });
    const offline = vi.fn().mockRejectedValue(new TypeError("Failed to fetch"));
    await expect(sendContactMessage(form, offline)).resolves.toEqual({ ok: false, error: "Failed to fetch" });
    const silent = vi.fn().mockRejectedValue(new Error(""));
    await expect(sendContactMessage(form, silent)).resolves.toEqual({ ok: false, error: null });
  });
});
