import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { control, ipc, withApp } from "./support/harness.js";
import { answerCommand, failed, ok, watchShell } from "./support/shell.js";
import { keepSettledScreenshot, ready, setupDone } from "./library-support.js";
import { openSettingsTab, untilSetting } from "./support/settings.js";

const TABS = ["version", "language", "appearance", "editor", "api_keys", "usage_analytics", "behavior", "writing", "security", "about"];

const setting = (url, key) => ipc(url, "get_setting", { key });

const checked = (page, selector) => page.getAttribute(selector, "aria-checked");

test("each tab opens by its query value; any other value opens the Version tab", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    for (const tab of TABS) {
      await openSettingsTab(page, url, tab);
      assert.equal(await page.getAttribute(".tab-btn.active", "data-tab"), tab);
      assert.equal(await page.$$eval(".content > .tab-title", (h) => h.length), 1, "only the active tab's content exists");
      await keepSettledScreenshot(page, `settings-${tab}`);
    }
    for (const other of ["general", "nonsense", ""]) {
      await page.goto(`${url}/settings?tab=${other}`);
      await ready(page);
      await page.waitForSelector('.content[data-active-tab="version"]');
    }
    // The version is the running one; clicking a tab switches and keeps the address.
    await page.waitForFunction(() => /^\d+\.\d+\.\d+/.test(document.querySelector("[data-testid=running-version]")?.textContent ?? ""));
    await page.click('.tab-btn[data-tab="about"]');
    await page.waitForSelector('.content[data-active-tab="about"]');
    assert.match(page.url(), /\?tab=about$/);
    await page.click(".back");
    await page.waitForURL((u) => u.pathname === "/");
  });
});

test("a language change re-labels the page and the native menu at once", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    const shell = await watchShell(page);
    await openSettingsTab(page, url, "language");
    assert.equal(await page.textContent("main.settings-page h1"), "Preferences");
    const options = await page.$$eval("#language-select option", (o) => o.map((x) => [x.value, x.textContent]));
    assert.deepEqual(options.map((o) => o[0]), ["en", "de", "es", "fr", "it", "pl", "pt-BR", "tr"]);
    assert.deepEqual(options.at(-1), ["tr", "Türkçe"]);
    await page.selectOption("#language-select", "de");
    await page.waitForFunction(() => document.querySelector("main.settings-page h1")?.textContent === "Einstellungen");
    assert.equal(await page.evaluate(() => localStorage.getItem("user_language")), "de");
    const labels = shell.of("menu.setLabels").at(-1).labels;
    assert.equal(labels["file.save"], "Speichern");
    const menu = await (await fetch(`${url}/test/menu-model`)).json();
    assert.match(JSON.stringify(menu), /"Speichern"/);
    await keepSettledScreenshot(page, "settings-language-de");
  });
});

test("theme, text size and scale apply at once; the editor background is stored", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    const shell = await watchShell(page);
    await openSettingsTab(page, url, "appearance");
    assert.equal(await page.$$eval(".swatch-item", (s) => s.length), 7);
    await page.click('[data-theme-choice="sepia"]');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "sepia");
    assert.equal(await page.evaluate(() => localStorage.getItem("oi_theme")), "sepia");
    assert.equal(await page.getAttribute('[data-theme-choice="sepia"]', "aria-checked"), "true");

    assert.equal(await page.textContent("[data-testid=scale-percent]"), "100%");
    assert.equal(await page.$(".reset-scale"), null);
    await page.click(".scale-up");
    assert.equal(await page.textContent("[data-testid=scale-percent]"), "110%");
    await shell.until("window.setZoom", { factor: 1.1 });
    assert.equal(await page.evaluate(() => localStorage.getItem("oi_ui_scale")), "1.1");
    await page.click('.preset[data-scale="1.25"]');
    assert.equal(await page.getAttribute('.preset[data-scale="1.25"]', "aria-pressed"), "true");
    await page.click('.preset[data-scale="1.5"]');
    for (let i = 0; i < 6; i++) if (await page.isEnabled(".scale-up")) await page.click(".scale-up");
    assert.equal(await page.textContent("[data-testid=scale-percent]"), "200%");
    assert.equal(await page.isDisabled(".scale-up"), true);
    await shell.until("window.setZoom", { factor: 2 });
    await page.click(".reset-scale");
    assert.equal(await page.textContent("[data-testid=scale-percent]"), "100%");
    // An out-of-range stored scale is clamped when read.
    await page.evaluate(() => localStorage.setItem("oi_ui_scale", "9"));
    await page.reload();
    await page.waitForSelector(".content[data-active-tab=appearance]");
    assert.equal(await page.textContent("[data-testid=scale-percent]"), "200%");
    await page.click(".reset-scale");

    await page.click('.tile[data-background="grid"]');
    await untilSetting(url, "editor_background", "grid");
    assert.equal(await page.getAttribute('.tile[data-background="grid"]', "aria-pressed"), "true");
    await keepSettledScreenshot(page, "settings-appearance-sepia");
  });
});

test("the editor, analytics, behaviour and writing switches store their values", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    const shell = await watchShell(page);
    await openSettingsTab(page, url, "editor");
    assert.equal(await page.$("#ruler-unit"), null);
    await page.click("#typewriter-switch");
    await untilSetting(url, "typewriter_mode", "1");
    await shell.until("menu.setChecked", { id: "view.typewriter_mode", checked: true });
    await page.click("#ruler-switch");
    await untilSetting(url, "editor_ruler_visible", "1");
    await page.selectOption("#ruler-unit", "cm");
    await untilSetting(url, "editor_ruler_unit", "cm");

    await page.click('.tab-btn[data-tab="usage_analytics"]');
    assert.equal(await checked(page, "#analytics-switch"), "false");
    await page.click("#analytics-switch");
    await page.waitForFunction(() => document.querySelector("#analytics-switch")?.getAttribute("aria-checked") === "true");
    for (let i = 0; i < 50 && (await ipc(url, "get_analytics_enabled")) !== true; i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(await ipc(url, "get_analytics_enabled"), true);

    await page.click('.tab-btn[data-tab="behavior"]');
    assert.equal(await checked(page, "#auto-resume-switch"), "true");
    await page.click("#auto-resume-switch");
    await untilSetting(url, "auto_resume", "0");

    await page.click('.tab-btn[data-tab="writing"]');
    await page.fill("#pomodoro_work_duration", "0");
    await page.press("#pomodoro_work_duration", "Tab");
    await untilSetting(url, "pomodoro_work_duration", "25");
    assert.equal(await page.inputValue("#pomodoro_work_duration"), "25");
    await page.fill("#pomodoro_work_duration", "500");
    await page.press("#pomodoro_work_duration", "Tab");
    await untilSetting(url, "pomodoro_work_duration", "500");
    await page.fill("#pomodoro_long_break", "20");
    await page.press("#pomodoro_long_break", "Tab");
    await untilSetting(url, "pomodoro_long_break", "20");
    await page.click("#pomodoro_sound_notification-switch");
    await untilSetting(url, "pomodoro_sound_notification", "0");

    // Everything reads back on the next visit.
    await openSettingsTab(page, url, "writing");
    await page.waitForFunction(() => document.querySelector("#pomodoro_work_duration")?.value === "500");
    assert.equal(await checked(page, "#pomodoro_sound_notification-switch"), "false");
    await openSettingsTab(page, url, "behavior");
    await page.waitForFunction(() => document.querySelector("#auto-resume-switch")?.getAttribute("aria-checked") === "false");
    await openSettingsTab(page, url, "editor");
    // These two come from the preferences read as the program starts.
    await page.waitForFunction(() => document.querySelector("#typewriter-switch")?.getAttribute("aria-checked") === "true");
    await page.waitForFunction(() => document.querySelector("#ruler-unit")?.value === "cm");
  });
});

test("a control whose save fails shows the failure and the stored value", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    await ipc(url, "save_setting", { key: "pomodoro_work_duration", value: "30" });
    await openSettingsTab(page, url, "writing");
    await page.waitForFunction(() => document.querySelector("#pomodoro_work_duration")?.value === "30");
    await answerCommand(page, "save_setting", failed("database is locked"));

    await page.fill("#pomodoro_work_duration", "45");
    await page.press("#pomodoro_work_duration", "Tab");
    await page.waitForSelector(".toast", { timeout: 5000 });
    assert.match(await page.textContent(".toast"), /Could not save the setting: database is locked/);
    await page.waitForFunction(() => document.querySelector("#pomodoro_work_duration")?.value === "30");
    assert.equal(await setting(url, "pomodoro_work_duration"), "30");

    const resumeBefore = await setting(url, "auto_resume");
    await page.click('.tab-btn[data-tab="behavior"]');
    await page.click("#auto-resume-switch");
    await page.waitForFunction(() => document.querySelectorAll(".toast").length >= 2);
    await page.waitForFunction(() => document.querySelector("#auto-resume-switch")?.getAttribute("aria-checked") === "true");
    assert.equal(await setting(url, "auto_resume"), resumeBefore);

    await answerCommand(page, "set_analytics_enabled", failed("disk I/O error"));
    await page.click('.tab-btn[data-tab="usage_analytics"]');
    await page.click("#analytics-switch");
    await page.waitForFunction(() => [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes("disk I/O error")));
    assert.equal(await checked(page, "#analytics-switch"), "false");
    assert.equal(await ipc(url, "get_analytics_enabled"), false);
    await keepSettledScreenshot(page, "settings-save-failed");
  });
});

test("AI settings: the switch, keys, models and the connection tests", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    await ipc(url, "save_setting", { key: "gemini_model", value: "gemini-legacy" });
    const shell = await watchShell(page);
    const tests = [];
    await page.route("**/ipc/test_ai_connection", async (route) => {
      const args = JSON.parse(route.request().postData());
      tests.push(args);
      const reply = args.apiKey === "sk-ant-good" ? ok("Connection successful.") : failed("Invalid API key");
      await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(reply) });
    });
    const listed = [];
    await page.route("**/ipc/list_ollama_models", async (route) => {
      listed.push(JSON.parse(route.request().postData()));
      const reply = ok([{ name: "llama3:8b", size: 4109853696 }, { name: "tiny", size: 0 }]);
      await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(reply) });
    });
    await openSettingsTab(page, url, "api_keys");

    await page.click("#ai-switch");
    await untilSetting(url, "ai_enabled", "1");

    const claude = '[data-provider="claude"]';
    // No key: no call, a clear line.
    await page.click(`${claude} .test-btn`);
    assert.equal(await page.textContent(`${claude} .error-line`), "No API key entered");
    assert.equal(tests.length, 0);

    await page.fill(`${claude} .key-field`, "sk-ant-bad");
    await shell.until("secret.set", { key: "oi_key_claude", value: "sk-ant-bad" });
    assert.equal(await page.$(`${claude} .error-line`), null);
    await page.click(`${claude} .test-btn`);
    await page.waitForSelector(`${claude} .test-btn.test-err`);
    assert.equal(await page.textContent(`${claude} .error-line`), "Invalid API key");
    await page.fill(`${claude} .key-field`, "sk-ant-good");
    await page.selectOption(`${claude} .model-select`, "claude-opus-4-8");
    await untilSetting(url, "claude_model", "claude-opus-4-8");
    await page.click(`${claude} .test-btn`);
    await page.waitForSelector(`${claude} .test-btn.test-ok`);
    assert.equal((await page.textContent(`${claude} .test-btn`)).trim(), "✓");
    assert.deepEqual(tests.at(-1), {
      provider: "claude",
      apiKey: "sk-ant-good",
      model: "claude-opus-4-8",
      testMessage: 'Say "Connection successful" in one sentence.',
    });

    // A stored model that is not listed shows as custom; a new custom text is stored on Enter.
    const gemini = '[data-provider="gemini"]';
    assert.equal(await page.inputValue(`${gemini} .model-select`), "custom");
    assert.equal(await page.inputValue(`${gemini} .custom-model`), "gemini-legacy");
    await page.fill(`${gemini} .custom-model`, "  gemini-next  ");
    await page.press(`${gemini} .custom-model`, "Enter");
    await untilSetting(url, "gemini_model", "gemini-next");
    await page.waitForSelector(`${gemini} .custom-model`, { state: "detached" });
    assert.equal(await page.inputValue(`${gemini} .model-select`), "custom");

    // The local server: its models, the address and the first model are stored.
    const local = '[data-provider="ollama"]';
    assert.match(await page.textContent(local), /Install Ollama, then click Test/);
    await page.fill(`${local} .ollama-url`, "  http://127.0.0.1:11434  ");
    await page.click(`${local} .test-btn`);
    await page.waitForSelector("#model-ollama");
    assert.deepEqual(listed, [{ baseUrl: "http://127.0.0.1:11434" }]);
    assert.deepEqual(await page.$$eval("#model-ollama option", (o) => o.map((x) => x.textContent)), ["llama3:8b (3.8 GB)", "tiny"]);
    await untilSetting(url, "ollama_url", "http://127.0.0.1:11434");
    await untilSetting(url, "ollama_model", "llama3:8b");
    await page.selectOption("#model-ollama", "tiny");
    await untilSetting(url, "ollama_model", "tiny");
    await keepSettledScreenshot(page, "settings-ai");

    // Emptying a key removes it from the credential store.
    await page.fill(`${claude} .key-field`, "");
    await shell.until("secret.delete", { key: "oi_key_claude" });
  });
});

test("the local server test shows the server's error", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    await answerCommand(page, "list_ollama_models", failed("Cannot reach Ollama at http://localhost:11434. Is Ollama running? — refused"));
    const urlBefore = await setting(url, "ollama_url");
    await openSettingsTab(page, url, "api_keys");
    await page.fill('[data-provider="ollama"] .ollama-url', "http://127.0.0.1:1");
    await page.click('[data-provider="ollama"] .test-btn');
    await page.waitForSelector('[data-provider="ollama"] .error-line');
    assert.match(await page.textContent('[data-provider="ollama"] .error-line'), /Cannot reach Ollama/);
    assert.equal(await setting(url, "ollama_url"), urlBefore);
  });
});

test("the app password is set, changed and removed; the lock screen shows after a restart", async () => {
  await withApp({}, async ({ page, url, context }) => {
    await setupDone(url);
    await openSettingsTab(page, url, "security");
    assert.equal(await page.getAttribute(".status", "data-lock"), "disabled");
    assert.equal(await page.$("#sec-cur"), null);
    assert.equal((await page.textContent(".save-password")).trim(), "Set Password");
    // Book settings hold no password: the tab promises none there.
    const tabText = await page.textContent("section.content");
    assert.match(tabText, /Plaintext is never stored\./);
    assert.doesNotMatch(tabText, /book's settings|Book-level/);

    const submit = async (expectError) => {
      await page.click(".save-password");
      if (expectError) await page.waitForFunction((t) => document.querySelector(".error-line")?.textContent === t, expectError);
    };
    await page.fill("#sec-new", "abc");
    await page.fill("#sec-confirm", "abc");
    await submit("Password must be at least 4 characters.");
    await page.fill("#sec-new", "     ");
    await page.fill("#sec-confirm", "     ");
    await submit("Password cannot be blank.");
    await page.fill("#sec-new", "first pass");
    await page.fill("#sec-confirm", "first pasS");
    await submit("Passwords do not match.");
    assert.equal((await ipc(url, "get_app_lock_status")).has_password, false);

    await page.fill("#sec-confirm", "first pass");
    await submit();
    await page.waitForSelector(".success-line");
    assert.equal(await page.textContent(".success-line"), "Password set. App will require it on next launch.");
    assert.equal(await page.getAttribute(".status", "data-lock"), "enabled");
    assert.equal(await page.inputValue("#sec-new"), "");
    assert.equal((await ipc(url, "verify_app_password", { password: "first pass" })).success, true);

    // A wrong current password changes nothing.
    await page.fill("#sec-cur", "wrong");
    await page.fill("#sec-new", "second pass");
    await page.fill("#sec-confirm", "second pass");
    await submit("Current password is incorrect.");
    assert.equal((await ipc(url, "verify_app_password", { password: "first pass" })).success, true);

    await page.fill("#sec-cur", "first pass");
    await submit();
    await page.waitForSelector(".success-line");
    assert.equal((await ipc(url, "verify_app_password", { password: "second pass" })).success, true);
    await keepSettledScreenshot(page, "settings-security-enabled");

    // A restart: a new window session asks for the password.
    const fresh = await context.newPage();
    await fresh.goto(url);
    await fresh.waitForSelector("#app-lock-password", { timeout: 15000 });
    await fresh.fill("#app-lock-password", "second pass");
    await fresh.press("#app-lock-password", "Enter");
    await fresh.waitForSelector(".lock-screen", { state: "detached" });
    await fresh.close();

    await page.fill("#sec-cur", "nope");
    await page.click(".remove-password");
    await page.waitForFunction(() => document.querySelector(".error-line")?.textContent === "Current password is incorrect.");
    assert.equal((await ipc(url, "get_app_lock_status")).has_password, true);
    await page.fill("#sec-cur", "second pass");
    await page.click(".remove-password");
    await page.waitForFunction(() => document.querySelector(".success-line")?.textContent === "App password removed.");
    assert.equal(await page.getAttribute(".status", "data-lock"), "disabled");
    assert.equal((await ipc(url, "get_app_lock_status")).has_password, false);
  });
});

test("the backup folder is picked, validated and used by the next backup", async () => {
  const folder = mkdtempSync(path.join(tmpdir(), "olvane-e2e-backups-"));
  try {
    await withApp({}, async ({ page, url, harness }) => {
      await setupDone(url);
      const shell = await watchShell(page);
      await openSettingsTab(page, url, "behavior");
      const defaultFolder = await ipc(url, "get_default_backup_path");
      await page.waitForFunction((p) => document.querySelector("#backup-path")?.value === p, await ipc(url, "get_readable_path", { path: defaultFolder }));
      assert.equal(await page.$(".reset-folder"), null);

      // A folder that does not exist: an alert, nothing stored.
      await control(url, "/test/dialog", { answers: [path.join(folder, "missing")] });
      await page.click(".pick-folder");
      await page.waitForFunction(() => document.querySelector(".pick-folder") && !document.querySelector(".pick-folder").disabled);
      await shell.until("dialog.message", { message: "Folder does not exist", title: "Select Backup Folder", kind: "error" });
      assert.equal(await setting(url, "backup_folder"), null);
      assert.deepEqual(shell.of("dialog.open").at(-1), { directory: true, multiple: false, title: "Select Backup Folder" });

      // A folder inside the default backups: refused before it is stored.
      const inside = path.join(harness.dataDir, "backups", "book-x");
      mkdirSync(inside, { recursive: true });
      await control(url, "/test/dialog", { answers: [inside] });
      await page.click(".pick-folder");
      await page.waitForFunction(() => !document.querySelector(".pick-folder").disabled);
      assert.match(shell.of("dialog.message").at(-1).message, /inside the default backup folder/);
      assert.equal(await setting(url, "backup_folder"), null);

      await control(url, "/test/dialog", { answers: [folder] });
      await page.click(".pick-folder");
      await untilSetting(url, "backup_folder", folder);
      await page.waitForFunction((p) => document.querySelector("#backup-path")?.value === p, await ipc(url, "get_readable_path", { path: folder }));
      await page.waitForSelector(".reset-folder");
      await keepSettledScreenshot(page, "settings-backup-folder");

      const now = new Date().toISOString();
      await ipc(url, "create_book", { id: "b1", title: "Backed Up", author: "", now, coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null });
      await ipc(url, "create_backup", { bookId: "b1", triggeredBy: "manual" });
      assert.equal(readdirSync(folder).length, 1, "the backup went to the chosen folder");

      await page.click(".reset-folder");
      await untilSetting(url, "backup_folder", "");
      await page.waitForSelector(".reset-folder", { state: "detached" });
    });
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
