//! Sending the contact form to the maker's web host.
import { webHost } from "./config";

export interface ContactMessage {
  name: string;
  email: string;
  subject: string;
  message: string;
}

export type ContactResult = { ok: true } | { ok: false; error: string | null };

/** The error text of a failed reply: its JSON `error` field, else "Server error ({status})". */
export function contactServerError(status: number, body: string): string {
  try {
    const parsed = JSON.parse(body);
    if (parsed && typeof parsed === "object" && typeof parsed.error === "string" && parsed.error !== "") return parsed.error;
  } catch {
    // Not JSON.
  }
  return `Server error (${status})`;
}

/** Posts the trimmed form. A network failure answers its message, or null when it has none. */
export async function sendContactMessage(form: ContactMessage, fetcher: typeof fetch = fetch): Promise<ContactResult> {
  const body = {
    name: form.name.trim(),
    email: form.email.trim(),
    subject: form.subject.trim(),
    message: form.message.trim(),
  };
  let res: Response;
  try {
    if (!webHost) throw new Error("");
    res = await fetcher(`${webHost}/contact.php`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Accept: "application/json" },
      body: JSON.stringify(body),
    });
  } catch (e) {
    const message = e instanceof Error ? e.message : typeof e === "string" ? e : "";
    return { ok: false, error: message || null };
  }
  if (res.ok) return { ok: true };
  let text = "";
  try {
    text = await res.text();
  } catch {
    text = "";
  }
  return { ok: false, error: contactServerError(res.status, text) };
}
