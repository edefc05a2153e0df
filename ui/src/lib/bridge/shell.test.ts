import { describe, expect, it, vi } from "vitest";
import { installFakeChannel } from "../testing/fakes";
import { dispatchEvent } from "./channel";
import { convertFileSrc, downloadAndInstall, openFileDialog, type DownloadEvent } from "./shell";

describe("shell operations", () => {
  it("turns a data-folder path into an asset URL", () => {
    expect(convertFileSrc("/home/ann/.local/share/olvane-ink/books/b 1/cover.png")).toBe(
      "asset://localhost/%2Fhome%2Fann%2F.local%2Fshare%2Folvane-ink%2Fbooks%2Fb%201%2Fcover.png",
    );
  });

  it("passes dialog options through unchanged", async () => {
    const fake = installFakeChannel({ "dialog.open": "/tmp/a.md" });
    const filters = [{ name: "Markdown", extensions: ["md"] }];
    await expect(openFileDialog({ multiple: false, filters })).resolves.toBe("/tmp/a.md");
    expect(fake.calls).toEqual([{ kind: "op", name: "dialog.open", args: { multiple: false, filters } }]);
  });

  it("reports download progress as started, chunks and finished", async () => {
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    const fake = installFakeChannel({ "updater.downloadAndInstall": () => held.then(() => null) });
    const events: DownloadEvent[] = [];
    const done = downloadAndInstall((e) => events.push(e));
    await vi.waitFor(() => expect(fake.calls).toHaveLength(1));
    dispatchEvent("updater-progress", { downloaded: 100, total: 1000 });
    dispatchEvent("updater-progress", { downloaded: 350, total: 1000 });
    dispatchEvent("updater-finished", null);
    release();
    await done;
    expect(events).toEqual([
      { event: "Started", data: { contentLength: 1000 } },
      { event: "Progress", data: { chunkLength: 100 } },
      { event: "Progress", data: { chunkLength: 250 } },
      { event: "Finished" },
    ]);
    // Listeners are gone once the download is over.
    dispatchEvent("updater-finished", null);
    expect(events).toHaveLength(4);
  });

  it("gives no content length when the shell knows none", async () => {
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    const fake = installFakeChannel({ "updater.downloadAndInstall": () => held.then(() => null) });
    const events: DownloadEvent[] = [];
    const done = downloadAndInstall((e) => events.push(e));
    await vi.waitFor(() => expect(fake.calls).toHaveLength(1));
    dispatchEvent("updater-progress", { downloaded: 10 });
    release();
    await done;
    expect(events[0]).toEqual({ event: "Started", data: { contentLength: undefined } });
    expect(events.at(-1)).toEqual({ event: "Finished" });
  });
});
