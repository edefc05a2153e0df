//! Messages of the new-book dialog that stay in English in every language (they are not in
//! the message catalogue).
export const FRESH_ERRORS = {
  titleRequired: "Book title is required",
  titleTooLong: "Title too long",
  authorTooLong: "Author name too long",
} as const;

export const JOURNAL_ERRORS = {
  titleRequired: "Journal title is required.",
  passwordTooShort: "Password must be at least 4 characters.",
  passwordsDiffer: "Passwords do not match.",
} as const;

/** Shown in the masked password fields. */
export const PASSWORD_PLACEHOLDER = "••••••••";
