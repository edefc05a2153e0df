import { describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { installFakeChannel } from "../testing/fakes";
import { appLockStatus, fetchAppLockStatus, loadAppLockStatus, setAppPassword, unlockedBooks, verifyBookPassword, waitForDatabase } from "./appLock";

const LOCKED = { locked: true, has_password: true, lockout_remaining_secs: 0 };

describe("app lock store", () => {
  it("stores the status it reads", async () => {
    installFakeChannel({ get_app_lock_status: LOCKED });
    await expect(fetchAppLockStatus()).resolves.toEqual(LOCKED);
    expect(get(appLockStatus)).toEqual(LOCKED);
  });

  it.each([[new Error("database not initialized")], [null], ["yes"], [{ locked: true }]])(
    "rejects a failed or malformed answer (%j) instead of reporting no password",
    async (answer) => {
      appLockStatus.set(LOCKED);
      installFakeChannel({ get_app_lock_status: answer });
      await expect(fetchAppLockStatus()).rejects.toBeTypeOf("string");
      expect(get(appLockStatus)).toEqual(LOCKED);
    },
  );

  it("loadAppLockStatus answers no password on failure without touching the store", async () => {
    appLockStatus.set(LOCKED);
    installFakeChannel({ get_app_lock_status: new Error("boom") });
    await expect(loadAppLockStatus()).resolves.toEqual({ locked: false, has_password: false, lockout_remaining_secs: 0 });
    expect(get(appLockStatus)).toEqual(LOCKED);
  });

  it.each(["   ", "\t", " \n "])("refuses the blank password %j", async (password) => {
    const fake = installFakeChannel({ set_app_password: null, get_app_lock_status: LOCKED });
    await expect(setAppPassword(password)).rejects.toBe("Password cannot be blank.");
    expect(fake.calls).toEqual([]);
  });

  it("sets a password and removes it with the empty text", async () => {
    const fake = installFakeChannel({ set_app_password: null, get_app_lock_status: LOCKED });
    await setAppPassword(" secret ");
    await setAppPassword("");
    expect(fake.calls.filter((c) => c.name === "set_app_password").map((c) => c.args)).toEqual([{ password: " secret " }, { password: "" }]);
  });

  it("remembers a book unlocked with its password", async () => {
    installFakeChannel({ verify_book_password: (a) => (a as { password: string }).password === "ok" });
    await expect(verifyBookPassword("b1", "bad")).resolves.toBe(false);
    expect(get(unlockedBooks).has("b1")).toBe(false);
    await expect(verifyBookPassword("b1", "ok")).resolves.toBe(true);
    expect(get(unlockedBooks).has("b1")).toBe(true);
  });
});

describe("waiting for the database", () => {
  it("asks until the database is ready", async () => {
    let asked = 0;
    installFakeChannel({ is_db_ready: () => ++asked >= 3 });
    await waitForDatabase(1000, 1);
    expect(asked).toBe(3);
  });

  it("gives up after the limit", async () => {
    vi.useFakeTimers();
    installFakeChannel({ is_db_ready: false });
    const waiting = waitForDatabase(1000, 200);
    const outcome = waiting.then(
      () => "resolved",
      (e) => e,
    );
    await vi.advanceTimersByTimeAsync(1200);
    expect(await outcome).toBe("The database did not open in time.");
    vi.useRealTimers();
  });
});
