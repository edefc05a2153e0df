import { describe, expect, it } from "vitest";
import { backupRows, backupTime, baseName, formatSize, restoreMessage, triggerLabel, type BackupMeta } from "./backups";

describe("one backup in the list", () => {
  it.each([
    [0, "0 B"],
    [812, "812 B"],
    [1024, "1.0 KB"],
    [4300, "4.2 KB"],
    [200_000, "195 KB"],
    [1_363_149, "1.3 MB"],
    [52_428_800, "50 MB"],
    [-1, ""],
    [Number.NaN, ""],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([
    ["/data/backups/b1/Night Train 2026-03-01.md", "Night Train 2026-03-01.md"],
    ["/custom/Night Train/", "Night Train"],
    ["C:\\backups\\book.md", "book.md"],
    ["plain.md", "plain.md"],
  ])("the name of %s is %s", (path, name) => {
    expect(baseName(path)).toBe(name);
  });

  it("reads the stored time with its offset", () => {
    expect(backupTime("2026-03-01T09:05:00+00:00")).toMatch(/^Mar 1, 2026, \d{1,2}:05\s?[AP]M$/);
    expect(backupTime("not a time")).toBe("not a time");
    expect(triggerLabel("manual")).toBe("Manual");
    expect(triggerLabel("auto")).toBe("Automatic");
    expect(triggerLabel("before_restore")).toBe("Before restore");
    expect(triggerLabel("pre-import")).toBe("pre-import");
    expect(triggerLabel("constructor")).toBe("constructor");
  });
});

describe("what a restore tells", () => {
  it.each([
    [{ restored: 1, missing: [] }, "Restored 1 section from the backup of Mar 1."],
    [{ restored: 0, missing: ["Gone"] }, "Restored 0 sections from the backup of Mar 1. Not in the book any more, so not restored: “Gone”."],
    [{ restored: 12, missing: ["A", "B: two"] }, "Restored 12 sections from the backup of Mar 1. Not in the book any more, so not restored: “A”, “B: two”."],
  ])("%j reads as the message", (outcome, text) => {
    expect(restoreMessage({ ...outcome, safety_backup: "/b/x.md" }, "Mar 1")).toBe(text);
  });
});

describe("the list", () => {
  it("orders 500 backups newest first and drops unreadable entries", () => {
    const start = Date.parse("2026-01-01T00:00:00Z");
    const list: unknown[] = Array.from({ length: 500 }, (_, i) => ({
      id: `b${i}`,
      file_path: `/b/${i}.md`,
      trigger: i % 10 === 0 ? "manual" : "auto",
      created_at: new Date(start + ((i * 7919) % 500) * 60_000).toISOString(),
      size_bytes: i,
    }));
    list.push(null, { id: "x" }, "text");
    const rows = backupRows(list);
    expect(rows).toHaveLength(500);
    for (let i = 1; i < rows.length; i++) expect(Date.parse(rows[i - 1].created_at)).toBeGreaterThanOrEqual(Date.parse(rows[i].created_at));
    expect(backupRows(undefined)).toEqual([]);
  });

  it("keeps the order of equal times", () => {
    const same = (id: string): BackupMeta => ({ id, file_path: id, trigger: "auto", created_at: "2026-01-01T00:00:00Z", size_bytes: 1 });
    expect(backupRows([same("a"), same("b"), same("c")]).map((b) => b.id)).toEqual(["a", "b", "c"]);
  });
});
