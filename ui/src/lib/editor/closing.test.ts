import { beforeEach, describe, expect, it } from "vitest";
import { get } from "svelte/store";
import { installFakeChannel, type FakeChannel } from "../testing/fakes";
import { closeBlocked, closeWithoutSaving } from "../stores/layout";
import { answerClose, noteSessionEnded, noteSessionStarted, sessionAnswersClose } from "./closing";

describe("the page's answer to a close", () => {
  let fake: FakeChannel;
  beforeEach(() => {
    fake = installFakeChannel({ hold_close: null, ready_to_close: null });
    closeBlocked.set(null);
    closeWithoutSaving.set(false);
  });

  it.each([
    { notStored: [], loseThem: false, sent: "ready_to_close", blocked: null },
    { notStored: ["Opening"], loseThem: false, sent: "hold_close", blocked: ["Opening"] },
    { notStored: ["Opening"], loseThem: true, sent: "ready_to_close", blocked: null },
  ])("with $notStored not stored (close anyway: $loseThem) sends $sent", async ({ notStored, loseThem, sent, blocked }) => {
    closeWithoutSaving.set(loseThem);
    await answerClose(notStored);
    expect(fake.namesCalled("invoke")).toEqual([sent]);
    expect(get(closeBlocked)).toEqual(blocked);
  });

  it("a failed answer is no error: the close goes on at its bound", async () => {
    fake.answers.set("ready_to_close", new Error("The window is gone"));
    await expect(answerClose([])).resolves.toBeUndefined();
  });

  it("an editor session answers while it lives", () => {
    expect(sessionAnswersClose()).toBe(false);
    noteSessionStarted();
    expect(sessionAnswersClose()).toBe(true);
    noteSessionEnded();
    expect(sessionAnswersClose()).toBe(false);
    noteSessionEnded();
    expect(sessionAnswersClose()).toBe(false);
  });
});
