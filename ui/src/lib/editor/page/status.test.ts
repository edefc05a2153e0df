import { describe, expect, it } from "vitest";
import { translate, type Params } from "../../i18n";
import { backupButtonText, saveMark, saveStateText, timeAgo } from "./status";

const t = (key: string, params?: Params) => translate("en", key, params);
const NOW = Date.parse("2026-03-10T12:00:00Z");
const before = (ms: number) => new Date(NOW - ms).toISOString();
const MIN = 60_000;
const HOUR = 60 * MIN;

describe("how long ago", () => {
  it.each([
    [0, "just now"],
    [59_999, "just now"],
    [MIN, "1m ago"],
    [59 * MIN + 59_000, "59m ago"],
    [HOUR, "1h ago"],
    [23 * HOUR + 59 * MIN, "23h ago"],
    [24 * HOUR, "1d ago"],
    [75 * HOUR, "3d ago"],
    // A time in the future (another machine's clock) reads as now.
    [-5 * MIN, "just now"],
  ])("%d ms before now is %s", (ms, text) => {
    expect(timeAgo(NOW, before(ms), t)).toBe(text);
  });

  it.each([null, "", "not a date"])("%j reads as just now", (iso) => {
    expect(timeAgo(NOW, iso, t)).toBe("just now");
  });
});

describe("the save state", () => {
  it.each([
    [{ status: "saved", unsaved: [], lastSavedAt: null }, "Saved"],
    [{ status: "saved", unsaved: [], lastSavedAt: before(3 * MIN) }, "Saved 3m ago"],
    [{ status: "unsaved", unsaved: [], lastSavedAt: before(2 * HOUR) }, "Saved 2h ago"],
    [{ status: "saving", unsaved: [], lastSavedAt: before(3 * MIN) }, "Saving"],
    [{ status: "failed", unsaved: [], lastSavedAt: before(3 * MIN) }, "Save failed"],
    // A section whose text did not store is named, whatever the open section does.
    [{ status: "saving", unsaved: ["Chapter 1", "Epilogue"], lastSavedAt: null }, "Not saved: Chapter 1, Epilogue"],
  ] as const)("%j reads %s", (state, text) => {
    expect(saveStateText({ ...state, now: NOW }, t)).toBe(text);
  });

  it.each([
    ["saved", [], false, "saved"],
    ["unsaved", [], false, "unsaved"],
    ["unsaved", [], true, "failed"],
    ["saving", ["Chapter 1"], false, "failed"],
    ["saving", [], true, "saving"],
  ] as const)("%s with %j (focus %s) is marked %s", (status, unsaved, focus, mark) => {
    expect(saveMark(status, unsaved, focus)).toBe(mark);
  });
});

describe("the backup button", () => {
  const old = before(30 * 24 * HOUR);
  it.each([
    [{ lastBackupAt: null, bookCreatedAt: old, bookWords: 0, sectionWords: 0 }, "No backups yet"],
    [{ lastBackupAt: null, bookCreatedAt: old, bookWords: 0, sectionWords: 12 }, "Backup overdue"],
    [{ lastBackupAt: null, bookCreatedAt: old, bookWords: 900, sectionWords: 0 }, "Backup overdue"],
    // A book younger than a day has had no time to be overdue, however much is written in it.
    [{ lastBackupAt: null, bookCreatedAt: before(MIN), bookWords: 900, sectionWords: 12 }, "No backups yet"],
    [{ lastBackupAt: null, bookCreatedAt: before(24 * HOUR), bookWords: 900, sectionWords: 0 }, "No backups yet"],
    [{ lastBackupAt: null, bookCreatedAt: before(24 * HOUR + 1), bookWords: 900, sectionWords: 0 }, "Backup overdue"],
    // A book whose age cannot be read is taken to be old.
    [{ lastBackupAt: null, bookCreatedAt: null, bookWords: 900, sectionWords: 0 }, "Backup overdue"],
    [{ lastBackupAt: null, bookCreatedAt: "not a date", bookWords: 900, sectionWords: 0 }, "Backup overdue"],
    [{ lastBackupAt: before(24 * HOUR + 1), bookCreatedAt: old, bookWords: 0, sectionWords: 0 }, "Backup overdue"],
    [{ lastBackupAt: before(24 * HOUR + 1), bookCreatedAt: before(MIN), bookWords: 0, sectionWords: 0 }, "Backup overdue"],
    [{ lastBackupAt: before(24 * HOUR), bookCreatedAt: old, bookWords: 900, sectionWords: 0 }, "Backup 1d ago"],
    [{ lastBackupAt: before(5 * MIN), bookCreatedAt: old, bookWords: 900, sectionWords: 0 }, "Backup 5m ago"],
  ])("%j reads %s", (state, text) => {
    expect(backupButtonText({ ...state, now: NOW }, t)).toBe(text);
  });
});
