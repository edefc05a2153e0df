//! Opt-in usage events: nothing leaves the machine unless analytics are on.
import { webHost } from "../config";
import { invoke } from "./channel";

/**
 * Posts {event, properties} to the maker's usage endpoint when the user has switched usage
 * analytics on. Never fails and never makes the caller wait on its outcome.
 */
export async function sendUsageEvent(event: string, properties: Record<string, unknown> | null = null): Promise<void> {
  try {
    const enabled = await invoke<boolean>("get_analytics_enabled");
    if (enabled !== true || !webHost) return;
    await fetch(`${webHost}/app/analytics/event`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ event, properties }),
    });
  } catch {
    // Usage events are best effort.
  }
}
