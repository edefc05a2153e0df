import assert from "node:assert/strict";
import { isDeepStrictEqual } from "node:util";
// Watches the page's shell operations (POST /op/...). Operations the harness answers pass
// through; the few it cannot answer here (a newer version, an update on offer) are answered
// by the test. Every call is recorded in order.
export async function watchShell(page, { answers = {} } = {}) {
  const calls = [];
  await page.route("**/op/**", async (route) => {
    const request = route.request();
    const op = decodeURIComponent(new URL(request.url()).pathname.slice("/op/".length));
    let args = null;
    try {
      args = JSON.parse(request.postData() || "null");
    } catch {
      args = request.postData();
    }
    calls.push({ op, args });
    if (Object.hasOwn(answers, op)) {
      const a = answers[op];
      const reply = typeof a === "function" ? await a(args) : a;
      await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(reply) });
      return;
    }
    await route.continue();
  });
  const of = (op) => calls.filter((c) => c.op === op).map((c) => c.args);
  return {
    calls,
    of,
    // The page may store a preference before its operation reaches the
    // shell: wait for the latest call of `op` to carry `args`.
    async until(op, args, timeout = 5000) {
      const end = Date.now() + timeout;
      while (!isDeepStrictEqual(of(op).at(-1), args) && Date.now() < end) await new Promise((r) => setTimeout(r, 25));
      assert.deepEqual(of(op).at(-1), args);
    },
  };
}

export const ok = (value) => ({ ok: true, value });
export const failed = (error) => ({ ok: false, error });

/** Answers a command as the native side would (for commands whose outcome the test picks). */
export async function answerCommand(page, command, reply) {
  await page.route(`**/ipc/${command}`, (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(typeof reply === "function" ? reply() : reply) }),
  );
}
