//! Flags that the native menu, the root layout and the pages share.
import { writable } from "svelte/store";

/** Open the new-book dialog. */
export const triggerNewBook = writable(false);
/** The sections whose text could not be stored while the window was closing; null otherwise. */
export const closeBlocked = writable<string[] | null>(null);
/** The writer chose to close although a text is not stored: the next close does not wait. */
export const closeWithoutSaving = writable(false);

/** Open the contact form. */
export const contactModalOpen = writable(false);

/** The editor's left sidebar is hidden. */
export const sidebarHidden = writable(false);
