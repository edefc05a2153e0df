//! Flags that the native menu, the root layout and the pages share.
import { writable } from "svelte/store";

/** Open the new-book dialog. */
export const triggerNewBook = writable(false);

/** Open the contact form. */
export const contactModalOpen = writable(false);

/** The editor's left sidebar is hidden. */
export const sidebarHidden = writable(false);
