// The settings page and the settings table in the browser tests.
import assert from "node:assert/strict";
import { ipc } from "./harness.js";
import { ready } from "../library-support.js";

/** Waits until the settings row `key` holds `value`. */
export async function untilSetting(url, key, value, timeout = 5000) {
  const end = Date.now() + timeout;
  let seen;
  while (Date.now() < end) {
    seen = await ipc(url, "get_setting", { key });
    if (seen === value) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.equal(seen, value, `setting ${key}`);
}

/** Opens a tab of the settings page once the page has read its settings (they replace the fields). */
export async function openSettingsTab(page, url, tab) {
  // The page asks for the changelog once it has read its settings.
  const loaded = page.waitForRequest((r) => r.url().endsWith("/ipc/fetch_changelog"));
  await page.goto(`${url}/settings?tab=${tab}`);
  await ready(page);
  await page.waitForSelector(`.content[data-active-tab="${tab}"]`);
  await loaded;
}
