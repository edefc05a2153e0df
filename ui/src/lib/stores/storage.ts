//! Web storage that never throws (storage can be missing or refuse writes).

function area(kind: "local" | "session"): Storage | undefined {
  try {
    if (kind === "local") return typeof localStorage === "undefined" ? undefined : localStorage;
    return typeof sessionStorage === "undefined" ? undefined : sessionStorage;
  } catch {
    return undefined;
  }
}

export function readLocal(key: string): string | null {
  try {
    return area("local")?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeLocal(key: string, value: string): void {
  try {
    area("local")?.setItem(key, value);
  } catch {
    // A refused write leaves the value in memory for this page load.
  }
}

export function readSession(key: string): string | null {
  try {
    return area("session")?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeSession(key: string, value: string): void {
  try {
    area("session")?.setItem(key, value);
  } catch {
    // See writeLocal.
  }
}
