//! The work/break timer of the status bar and the writing sessions it records. One module for
//! the whole interface: the editor page drives it (load, stop, log), the timer component shows it.
import { get, writable } from "svelte/store";
import { invoke } from "$lib/bridge/channel";
import { getSetting, nowIso } from "$lib/bridge/commands";
import { flushEditor, wordCount } from "$lib/stores/editor";

export type PomodoroPhase = "idle" | "writing" | "paused" | "break";

export interface PomodoroState {
  state: PomodoroPhase;
  /** Seconds left in the current period. */
  timeLeft: number;
  /** Length of the current period in seconds. */
  duration: number;
  pomodorosCompletedToday: number;
  sessionWordsWrittenToday: number;
  /** Work periods completed since the session was last logged. */
  completedPomodorosInSession: number;
}

export interface PomodoroSettings {
  workMinutes: number;
  breakMinutes: number;
  longBreakMinutes: number;
  autoStartBreak: boolean;
  sound: boolean;
  systemNotification: boolean;
}

export const DEFAULT_POMODORO_SETTINGS: PomodoroSettings = {
  workMinutes: 25,
  breakMinutes: 5,
  longBreakMinutes: 15,
  autoStartBreak: true,
  sound: true,
  systemNotification: true,
};

const initial = (): PomodoroState => ({
  state: "idle",
  timeLeft: 1500,
  duration: 1500,
  pomodorosCompletedToday: 0,
  sessionWordsWrittenToday: 0,
  completedPomodorosInSession: 0,
});

export const pomodoro = writable<PomodoroState>(initial());

// ---- pure rules ----

/**
 * A minutes setting: the whole number at the start of the text; none or 0 gives the default;
 * an empty or missing value keeps the value in use.
 */
export function readMinutes(value: string | null | undefined, current: number, fallback: number): number {
  if (value === null || value === undefined || value === "") return current;
  const m = /^\d+/.exec(value);
  const n = m ? Number.parseInt(m[0], 10) : 0;
  return n > 0 && Number.isSafeInteger(n) ? n : fallback;
}

/** A switch setting: off only when the value is "0". */
export const readSwitch = (value: string | null | undefined): boolean => value !== "0";

/**
 * Today's bounds in local time, written as UTC instants. Session start times are stored as UTC
 * text and compared as text, so both sides must be in the same form: a local-time text with an
 * offset would put sessions after local midnight on the wrong day anywhere east or west of UTC.
 */
export function localDayBounds(now: Date = new Date()): { start: string; end: string } {
  const y = now.getFullYear();
  const m = now.getMonth();
  const d = now.getDate();
  return {
    start: new Date(y, m, d, 0, 0, 0, 0).toISOString(),
    end: new Date(y, m, d, 23, 59, 59, 999).toISOString(),
  };
}

/** "mm:ss"; minutes keep every digit above 99. */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${String(Math.floor(s / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
}

/** The tomato badge: one per pomodoro up to five, then "🍅 x{n}"; empty for none. */
export function tomatoBadge(count: number): string {
  if (count <= 0) return "";
  return count <= 5 ? "🍅".repeat(count) : `🍅 x${count}`;
}

// ---- module state ----

let settings: PomodoroSettings = { ...DEFAULT_POMODORO_SETTINGS };
let ticker: ReturnType<typeof setInterval> | null = null;
let sessionStart: string | null = null;
let wordsAtStart: number | null = null;
let writingSeconds = 0;
let statsBookId: string | null = null;
let resumeState: "writing" | "break" = "writing";
/** Which kind of period is counting down (a pause keeps it). */
let period: "work" | "break" = "work";

const workSeconds = () => settings.workMinutes * 60;

function stopTicker(): void {
  if (ticker) clearInterval(ticker);
  ticker = null;
}

function startTicker(): void {
  stopTicker();
  ticker = setInterval(tick, 1000);
}

function toIdle(completed: number): void {
  period = "work";
  pomodoro.update((p) => ({ ...p, state: "idle", timeLeft: workSeconds(), duration: workSeconds(), completedPomodorosInSession: completed }));
}

export function currentPomodoroSettings(): PomodoroSettings {
  return { ...settings };
}

/** Reads the six settings; when idle, the work period is loaded. */
export async function loadPomodoroSettings(): Promise<void> {
  try {
    const [work, brk, long, auto, sound, notify] = await Promise.all(
      [
        "pomodoro_work_duration",
        "pomodoro_break_duration",
        "pomodoro_long_break",
        "pomodoro_auto_start_break",
        "pomodoro_sound_notification",
        "pomodoro_system_notification",
      ].map((k) => getSetting(k)),
    );
    settings = {
      workMinutes: readMinutes(work, settings.workMinutes, DEFAULT_POMODORO_SETTINGS.workMinutes),
      breakMinutes: readMinutes(brk, settings.breakMinutes, DEFAULT_POMODORO_SETTINGS.breakMinutes),
      longBreakMinutes: readMinutes(long, settings.longBreakMinutes, DEFAULT_POMODORO_SETTINGS.longBreakMinutes),
      autoStartBreak: readSwitch(auto),
      sound: readSwitch(sound),
      systemNotification: readSwitch(notify),
    };
  } catch (e) {
    console.error("Failed to load pomodoro settings", e);
    return;
  }
  if (get(pomodoro).state === "idle") pomodoro.update((p) => ({ ...p, timeLeft: workSeconds(), duration: workSeconds() }));
}

/** Today's pomodoros and words for the book, from the sessions it logged. */
export async function loadTodayStats(bookId: string): Promise<void> {
  statsBookId = bookId;
  const { start, end } = localDayBounds();
  try {
    const s = await invoke<{ total_pomodoros?: number; total_words_written?: number }>("get_today_sessions_summary", {
      bookId,
      localTodayStart: start,
      localTodayEnd: end,
    });
    if (statsBookId !== bookId) return;
    pomodoro.update((p) => ({
      ...p,
      pomodorosCompletedToday: Number(s?.total_pomodoros) || 0,
      sessionWordsWrittenToday: Number(s?.total_words_written) || 0,
    }));
  } catch (e) {
    console.error("Failed to load today stats", e);
  }
}

/** Starts work from idle, resumes after a pause; `words` is the open section's count now. */
export function startPomodoro(words: number): void {
  const p = get(pomodoro);
  if (p.state === "break") return;
  if (p.state === "idle") {
    if (sessionStart === null) {
      sessionStart = nowIso();
      wordsAtStart = words;
      writingSeconds = 0;
      pomodoro.update((s) => ({ ...s, completedPomodorosInSession: 0 }));
    }
    period = "work";
    pomodoro.update((s) => ({ ...s, state: "writing", timeLeft: workSeconds(), duration: workSeconds() }));
  } else if (p.state === "paused") {
    pomodoro.update((s) => ({ ...s, state: resumeState }));
  }
  startTicker();
}

export function pausePomodoro(): void {
  stopTicker();
  const p = get(pomodoro);
  if (p.state !== "writing" && p.state !== "break") return;
  resumeState = p.state;
  pomodoro.update((s) => ({ ...s, state: "paused" }));
}

/** One second of the running period. */
export function tick(): void {
  const p = get(pomodoro);
  if (p.state === "writing") writingSeconds += 1;
  const left = p.timeLeft - 1;
  if (left > 0) {
    pomodoro.update((s) => ({ ...s, timeLeft: left }));
    return;
  }
  stopTicker();
  if (period === "work") {
    const n = p.completedPomodorosInSession + 1;
    const total = p.pomodorosCompletedToday + 1;
    notify("work", n);
    const book = statsBookId;
    if (settings.autoStartBreak) {
      const secs = (total % 4 === 0 ? settings.longBreakMinutes : settings.breakMinutes) * 60;
      period = "break";
      pomodoro.update((s) => ({ ...s, state: "break", timeLeft: secs, duration: secs, completedPomodorosInSession: n }));
      startTicker();
    } else {
      toIdle(n);
    }
    // Right after this tick: the completed period is logged with its count.
    if (book) {
      setTimeout(() => {
        pomodoro.update((s) => ({ ...s, completedPomodorosInSession: n }));
        void logSession(book);
      }, 0);
    }
  } else {
    notify("break", p.completedPomodorosInSession);
    toIdle(get(pomodoro).completedPomodorosInSession);
  }
}

/** Logs the open session for the book and closes it; nothing without a book. */
export async function logSession(bookId: string | null | undefined): Promise<void> {
  if (!bookId) return;
  const secs = writingSeconds;
  const start = wordsAtStart;
  const startedAt = sessionStart;
  sessionStart = null;
  wordsAtStart = null;
  writingSeconds = 0;
  if (secs === 0 || startedAt === null) return;
  const wordsStart = start ?? 0;
  // The word count follows typing after a pause: bring it up to date first.
  flushEditor();
  const wordsEnd = get(wordCount);
  const pomodoros = get(pomodoro).completedPomodorosInSession;
  try {
    await invoke("log_writing_session", {
      bookId,
      startedAt,
      endedAt: nowIso(),
      durationSecs: secs,
      wordsStart,
      wordsEnd,
      wordsWritten: Math.max(0, wordsEnd - wordsStart),
      pomodoros,
    });
    pomodoro.update((s) => ({ ...s, completedPomodorosInSession: 0 }));
    await loadTodayStats(bookId);
  } catch (e) {
    console.error("Failed to log session", e);
  }
}

/** Stops the timer; a session with writing time is logged for the book, else discarded. */
export async function stopPomodoro(bookId?: string | null): Promise<void> {
  stopTicker();
  const logging = bookId && writingSeconds > 0 ? logSession(bookId) : null;
  if (!logging) {
    sessionStart = null;
    wordsAtStart = null;
    writingSeconds = 0;
  }
  toIdle(0);
  if (logging) await logging;
  pomodoro.update((s) => ({ ...s, completedPomodorosInSession: 0 }));
}

// ---- notifications ----

function beep(): void {
  try {
    const Ctx = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
    if (!Ctx) return;
    const ctx = new Ctx();
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = "sine";
    osc.frequency.value = 880;
    gain.gain.setValueAtTime(0.1, ctx.currentTime);
    gain.gain.exponentialRampToValueAtTime(0.01, ctx.currentTime + 0.5);
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.start();
    osc.stop(ctx.currentTime + 0.5);
    osc.onended = () => void ctx.close().catch(() => {});
  } catch (e) {
    console.error("Audio context beep failed", e);
  }
}

export function notificationText(kind: "work" | "break", count: number): { title: string; body: string } {
  return kind === "work"
    ? { title: "Take a break!", body: `Pomodoro completed! (${count} in this session)` }
    : { title: "Ready to write?", body: "Break is over, time to get back to writing." };
}

function notify(kind: "work" | "break", count: number): void {
  if (settings.sound) beep();
  if (!settings.systemNotification) return;
  const N = (globalThis as { Notification?: typeof Notification }).Notification;
  if (!N) return;
  const { title, body } = notificationText(kind, count);
  const show = () => {
    try {
      new N(title, { body });
    } catch (e) {
      console.error("Failed to send notification", e);
    }
  };
  // The permission is asked on the writer's click of the timer (below): the end of a period is
  // no gesture, and an ask from there is refused by the web view with a warning.
  try {
    if (N.permission === "granted") show();
  } catch (e) {
    console.error("Failed to send notification", e);
  }
}

/**
 * Asks whether the reminders may notify, on the writer's own click of the timer: the web view
 * asks only on a user's gesture, so a first ask from the timer at the end of a period was
 * refused without a word and no reminder ever showed.
 */
export function askNotificationPermission(): void {
  if (!settings.systemNotification) return;
  const N = (globalThis as { Notification?: typeof Notification }).Notification;
  try {
    if (!N || N.permission !== "default") return;
    void Promise.resolve(N.requestPermission()).catch(() => {});
  } catch {
    // No notifications here: the sound still plays.
  }
}

/** Back to the first state (tests, and a fresh interface). */
export function resetPomodoroForTests(): void {
  stopTicker();
  settings = { ...DEFAULT_POMODORO_SETTINGS };
  sessionStart = null;
  wordsAtStart = null;
  writingSeconds = 0;
  statsBookId = null;
  resumeState = "writing";
  period = "work";
  pomodoro.set(initial());
}
