//! Rules every form that chooses a password follows.

/**
 * Why a password cannot be chosen, or null when it can. A password made only of blanks
 * could be set but never typed in: the unlock forms ignore a blank entry.
 */
export function passwordProblem(password: string): string | null {
  if (password.trim() === "") return "Password cannot be blank.";
  return null;
}
