import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { installFakeChannel, type FakeChannel } from "$lib/testing/fakes";
import { wordCount } from "$lib/stores/editor";
import {
  askNotificationPermission,
  clockText,
  currentPomodoroSettings,
  loadPomodoroSettings,
  loadTodayStats,
  localDayBounds,
  logSession,
  notificationText,
  pausePomodoro,
  pomodoro,
  readMinutes,
  resetPomodoroForTests,
  startPomodoro,
  stopPomodoro,
  tomatoBadge,
} from "./pomodoro";

// The tests run in zones east and west of UTC; Node follows a change of TZ at once.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
env.TZ = "Europe/Berlin";

const withZone = <T>(zone: string, f: () => T): T => {
  const before = env.TZ;
  env.TZ = zone;
  try {
    return f();
  } finally {
    env.TZ = before;
  }
};

describe("today's bounds", () => {
  it.each([
    // zone, an instant, the local day's start and end as UTC instants
    ["Europe/Berlin", "2026-03-01T00:30:00+01:00", "2026-02-28T23:00:00.000Z", "2026-03-01T22:59:59.999Z"],
    ["Europe/Berlin", "2026-02-28T23:59:00+01:00", "2026-02-27T23:00:00.000Z", "2026-02-28T22:59:59.999Z"],
    ["Asia/Kolkata", "2026-03-01T00:10:00+05:30", "2026-02-28T18:30:00.000Z", "2026-03-01T18:29:59.999Z"],
    ["America/New_York", "2026-03-01T23:50:00-05:00", "2026-03-01T05:00:00.000Z", "2026-03-02T04:59:59.999Z"],
    ["America/St_Johns", "2026-03-02T00:05:00-03:30", "2026-03-02T03:30:00.000Z", "2026-03-03T03:29:59.999Z"],
    // The day clocks go forward is 23 hours long.
    ["Europe/Berlin", "2026-03-29T12:00:00+02:00", "2026-03-28T23:00:00.000Z", "2026-03-29T21:59:59.999Z"],
  ])("in %s at %s the day runs from %s to %s", (zone, instant, start, end) => {
    expect(withZone(zone, () => localDayBounds(new Date(instant)))).toEqual({ start, end });
  });

  it("puts a session just after local midnight on the new day and one just before on the old one", () => {
    withZone("Asia/Kolkata", () => {
      // 00:10 local on 1 March is still 28 February in UTC.
      const after = new Date("2026-03-01T00:10:00+05:30").toISOString();
      const before = new Date("2026-02-28T23:50:00+05:30").toISOString();
      const { start, end } = localDayBounds(new Date("2026-03-01T12:00:00+05:30"));
      // The store compares the texts, so the check here is a text comparison too.
      expect(after >= start && after <= end).toBe(true);
      expect(before >= start && before <= end).toBe(false);
      expect(after.slice(0, 10)).toBe("2026-02-28");
    });
  });
});

describe("the pure rules", () => {
  it.each([
    ["30", 25, 30],
    ["45 minutes", 25, 45],
    ["abc", 30, 25],
    ["0", 30, 25],
    ["", 30, 30],
    [null, 30, 30],
    [" 7", 30, 25],
  ] as const)("reads the minutes %j (in use %d) as %d", (value, current, expected) => {
    expect(readMinutes(value, current, 25)).toBe(expected);
  });

  it("writes the clock and the badge", () => {
    expect(clockText(1500)).toBe("25:00");
    expect(clockText(59)).toBe("00:59");
    expect(clockText(6000 * 60 + 5)).toBe("6000:05");
    expect([0, 1, 5, 6].map(tomatoBadge)).toEqual(["", "🍅", "🍅🍅🍅🍅🍅", "🍅 x6"]);
    expect(notificationText("work", 2).body).toBe("Pomodoro completed! (2 in this session)");
  });
});

describe("the timer", () => {
  let fake: FakeChannel;
  let settings: Record<string, string | null>;
  let logged: Array<Record<string, unknown>>;
  let summary: { total_pomodoros: number; total_words_written: number };

  beforeEach(() => {
    vi.useFakeTimers();
    resetPomodoroForTests();
    wordCount.set(100);
    settings = { pomodoro_sound_notification: "0", pomodoro_system_notification: "0" };
    logged = [];
    summary = { total_pomodoros: 0, total_words_written: 0 };
    fake = installFakeChannel({
      get_setting: (a) => settings[(a as { key: string }).key] ?? null,
      get_today_sessions_summary: () => summary,
      log_writing_session: (a) => {
        logged.push(a as Record<string, unknown>);
        summary.total_pomodoros += Number((a as { pomodoros: number }).pomodoros);
        summary.total_words_written += Number((a as { wordsWritten: number }).wordsWritten);
        return null;
      },
    });
  });
  afterEach(() => {
    resetPomodoroForTests();
    vi.useRealTimers();
  });

  const settle = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  const advance = async (seconds: number) => {
    for (let i = 0; i < seconds; i++) await vi.advanceTimersByTimeAsync(1000);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
  };

  it("asks for today's figures with the bounds of the local day", async () => {
    vi.setSystemTime(new Date("2026-03-01T00:20:00+01:00"));
    summary = { total_pomodoros: 2, total_words_written: 340 };
    await loadTodayStats("b1");
    expect(fake.calls.find((c) => c.name === "get_today_sessions_summary")?.args).toEqual({
      bookId: "b1",
      localTodayStart: "2026-02-28T23:00:00.000Z",
      localTodayEnd: "2026-03-01T22:59:59.999Z",
    });
    expect(get(pomodoro).pomodorosCompletedToday).toBe(2);
    expect(get(pomodoro).sessionWordsWrittenToday).toBe(340);
  });

  it("keeps 25 minutes for an unreadable setting and loads the work period while idle", async () => {
    settings.pomodoro_work_duration = "abc";
    settings.pomodoro_break_duration = "3";
    await loadPomodoroSettings();
    expect(get(pomodoro).duration).toBe(1500);
    expect(currentPomodoroSettings()).toMatchObject({ workMinutes: 25, breakMinutes: 3, sound: false, systemNotification: false });
    settings.pomodoro_work_duration = "2";
    await loadPomodoroSettings();
    expect(get(pomodoro)).toMatchObject({ duration: 120, timeLeft: 120 });
  });

  it("a failed settings read keeps what was in use", async () => {
    settings.pomodoro_work_duration = "2";
    await loadPomodoroSettings();
    fake.answers.set("get_setting", new Error("database not initialized"));
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    await loadPomodoroSettings();
    expect(errors).toHaveBeenCalledWith("Failed to load pomodoro settings", expect.anything());
    expect(currentPomodoroSettings().workMinutes).toBe(2);
    errors.mockRestore();
  });

  it("stopping after 10 seconds logs 10 seconds, no pomodoro and never negative words", async () => {
    await loadTodayStats("b1");
    startPomodoro(100);
    expect(get(pomodoro).state).toBe("writing");
    await advance(10);
    wordCount.set(80); // the writer deleted text
    await stopPomodoro("b1");
    expect(logged).toHaveLength(1);
    expect(logged[0]).toMatchObject({ bookId: "b1", durationSecs: 10, wordsStart: 100, wordsEnd: 80, wordsWritten: 0, pomodoros: 0 });
    expect(String(logged[0].startedAt)).toMatch(/Z$/);
    expect(get(pomodoro)).toMatchObject({ state: "idle", timeLeft: 1500, completedPomodorosInSession: 0 });
  });

  it("pause time and a stop without a book or without writing time log nothing", async () => {
    startPomodoro(0);
    pausePomodoro();
    await advance(5);
    await stopPomodoro("b1");
    startPomodoro(0);
    await advance(3);
    await stopPomodoro(null);
    await logSession("b1");
    expect(logged).toEqual([]);
  });

  it("a completed work period is logged with its pomodoro, and the fourth of the day earns the long break", async () => {
    settings.pomodoro_work_duration = "1";
    await loadPomodoroSettings();
    summary = { total_pomodoros: 3, total_words_written: 0 };
    await loadTodayStats("b1");
    startPomodoro(10);
    wordCount.set(25);
    await advance(60);
    expect(logged).toHaveLength(1);
    expect(logged[0]).toMatchObject({ durationSecs: 60, wordsWritten: 15, pomodoros: 1 });
    let p = get(pomodoro);
    expect(p.state).toBe("break");
    expect(p.duration).toBe(15 * 60);
    expect(p.pomodorosCompletedToday).toBe(4);
    expect(p.completedPomodorosInSession).toBe(0);

    // Pausing the break and resuming goes on where it stopped; break time is not writing time.
    await advance(30);
    pausePomodoro();
    expect(get(pomodoro).state).toBe("paused");
    await advance(20);
    startPomodoro(25);
    expect(get(pomodoro)).toMatchObject({ state: "break", timeLeft: 15 * 60 - 30 });
    await advance(15 * 60 - 30);
    p = get(pomodoro);
    expect(p).toMatchObject({ state: "idle", duration: 60, timeLeft: 60 });

    // The next one is the fifth: a short break.
    startPomodoro(25);
    await advance(60);
    expect(logged).toHaveLength(2);
    expect(logged[1]).toMatchObject({ durationSecs: 60, pomodoros: 1, wordsStart: 25 });
    expect(get(pomodoro)).toMatchObject({ state: "break", duration: 5 * 60 });
  });

  it("without automatic breaks the timer goes back to idle with the count kept until it is logged", async () => {
    settings.pomodoro_work_duration = "1";
    settings.pomodoro_auto_start_break = "0";
    await loadPomodoroSettings();
    startPomodoro(0);
    // No book known yet: nothing is logged and the session stays open.
    await advance(60);
    expect(logged).toEqual([]);
    expect(get(pomodoro)).toMatchObject({ state: "idle", completedPomodorosInSession: 1, timeLeft: 60 });
    await logSession("b2");
    expect(logged[0]).toMatchObject({ bookId: "b2", pomodoros: 1, durationSecs: 60 });
  });

  it("makes no sound and shows no notification when both are off", async () => {
    const ctx = vi.fn();
    const note = Object.assign(vi.fn(), { permission: "granted", requestPermission: vi.fn() });
    vi.stubGlobal("AudioContext", ctx);
    vi.stubGlobal("Notification", note);
    settings.pomodoro_work_duration = "1";
    await loadPomodoroSettings();
    startPomodoro(0);
    await advance(60);
    expect(ctx).not.toHaveBeenCalled();
    expect(note).not.toHaveBeenCalled();

    settings.pomodoro_system_notification = "1";
    await loadPomodoroSettings();
    await stopPomodoro(null);
    startPomodoro(0);
    await advance(60);
    expect(note).toHaveBeenCalledWith("Take a break!", { body: "Pomodoro completed! (1 in this session)" });
    vi.unstubAllGlobals();
  });

  it("asks for the notification permission on the writer's start, never at a period's end", async () => {
    const note = Object.assign(vi.fn(), { permission: "default", requestPermission: vi.fn(async () => "default") });
    vi.stubGlobal("Notification", note);
    settings.pomodoro_work_duration = "1";
    settings.pomodoro_auto_start_break = "0";
    settings.pomodoro_system_notification = "1";
    await loadPomodoroSettings();
    askNotificationPermission();
    expect(note.requestPermission).toHaveBeenCalledTimes(1);
    startPomodoro(0);
    await advance(60);
    // Outside a gesture the web view refuses the ask: the end of the period shows nothing and asks nothing.
    expect(note.requestPermission).toHaveBeenCalledTimes(1);
    expect(note).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
  });
});
