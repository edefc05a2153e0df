// Opening the editor page in the browser tests, and waiting for what it stores.
import assert from "node:assert/strict";
import { ipc } from "./harness.js";

/**
 * Opens the editor on a book and, when `section` is given, waits for that section's writing surface.
 * The session then counts as one that has passed the library, as the app's own sessions do: its
 * first visit there would otherwise reopen this book at once, so that Back never showed the list.
 */
export async function openEditor(page, url, bookId, section) {
  await page.goto(`${url}/editor/${bookId}`);
  await page.waitForSelector(".editor-frame");
  await page.evaluate(() => sessionStorage.setItem("has_auto_resumed", "true"));
  if (section) await openSection(page, section);
}

/** Opens a section from the tree and waits until it can be written in. */
export async function openSection(page, id) {
  await page.click(`.node-outer[data-node-id="${id}"] > .node-row`);
  await page.waitForSelector(`.rich-editor[data-node-id="${id}"] .ProseMirror[contenteditable="true"]`);
}

/** Waits until the stored text of `nodeId` satisfies `predicate`; answers it. */
export async function waitForStored(url, nodeId, predicate, timeout = 8000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await ipc(url, "get_content", { nodeId });
    if (predicate(last)) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`stored text of ${nodeId} never matched; last: ${last}`);
}
