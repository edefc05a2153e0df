//! The page's answer to a window close under way ("force-save-before-close"): the native side
//! waits for it (within a bound) before it backs the book up and closes. An editor page answers
//! once its saves are done; without one the root layout answers at once.
import { get } from "svelte/store";
import { invoke } from "../bridge/channel";
import { closeBlocked, closeWithoutSaving } from "../stores/layout";

/** Editor sessions alive in this page. */
let sessions = 0;

export function noteSessionStarted(): void {
  sessions += 1;
}

export function noteSessionEnded(): void {
  sessions = Math.max(0, sessions - 1);
}

/** Whether an editor session will answer the close itself. */
export function sessionAnswersClose(): boolean {
  return sessions > 0;
}

/**
 * Answers the close once the saves are done: a text still not stored (`notStored` names its
 * sections) holds it and the window says so, unless the writer chose to close anyway; otherwise
 * the close goes on at once.
 */
export async function answerClose(notStored: readonly string[]): Promise<void> {
  const hold = notStored.length > 0 && !get(closeWithoutSaving);
  if (hold) closeBlocked.set([...notStored]);
  await invoke(hold ? "hold_close" : "ready_to_close").catch(() => {});
}
