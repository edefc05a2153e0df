import { beforeEach, describe, expect, it } from "vitest";
import { get } from "svelte/store";
import { installFakeChannel } from "$lib/testing/fakes";
import { apiKeys } from "$lib/stores/preferences";
import { finishSetup } from "./setup";

const EMPTY = { author: "", claudeKey: "", geminiKey: "", analytics: false, sampleBook: false };

function channel(overrides: Record<string, unknown> = {}) {
  return installFakeChannel({
    save_setting: null,
    "secret.set": null,
    set_analytics_enabled: null,
    seed_demo_book: "demo_book",
    ...(overrides as Record<string, never>),
  });
}

const steps = (fake: ReturnType<typeof channel>) => fake.calls.map((c) => [c.name, c.args]);

describe("finishing setup", () => {
  beforeEach(() => apiKeys.set({ claude: "", gemini: "", openai: "" }));

  it("with every field empty writes only setup_complete", async () => {
    const fake = channel();
    await finishSetup(EMPTY);
    expect(steps(fake)).toEqual([["save_setting", { key: "setup_complete", value: "true" }]]);
  });

  it("runs every step in order, trimmed", async () => {
    const fake = channel();
    await finishSetup({ author: "  Jane Doe ", claudeKey: " sk-ant-1 ", geminiKey: " AIza2 ", analytics: true, sampleBook: true });
    expect(steps(fake)).toEqual([
      ["save_setting", { key: "default_author", value: "Jane Doe" }],
      ["secret.set", { key: "oi_key_claude", value: "sk-ant-1" }],
      ["secret.set", { key: "oi_key_gemini", value: "AIza2" }],
      ["set_analytics_enabled", { enabled: true }],
      ["seed_demo_book", undefined],
      ["save_setting", { key: "setup_complete", value: "true" }],
    ]);
    expect(get(apiKeys)).toEqual({ claude: "sk-ant-1", gemini: "AIza2", openai: "" });
  });

  it("leaves stored keys alone when the fields are blank", async () => {
    apiKeys.set({ claude: "kept", gemini: "", openai: "" });
    const fake = channel();
    await finishSetup({ ...EMPTY, claudeKey: "   " });
    expect(fake.namesCalled()).not.toContain("secret.set");
    expect(fake.namesCalled()).not.toContain("secret.delete");
    expect(get(apiKeys).claude).toBe("kept");
  });

  it("stops where a step fails, keeping what was done and not marking setup complete", async () => {
    const fake = channel({ seed_demo_book: new Error("database is locked") });
    await expect(finishSetup({ ...EMPTY, author: "Ann", sampleBook: true })).rejects.toBe("database is locked");
    expect(steps(fake)).toEqual([
      ["save_setting", { key: "default_author", value: "Ann" }],
      ["seed_demo_book", undefined],
    ]);
  });
});
