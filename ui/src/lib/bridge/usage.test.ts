import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeChannel } from "../testing/fakes";
import { sendUsageEvent } from "./usage";

afterEach(() => vi.unstubAllGlobals());

describe("usage events", () => {
  it.each([[false], [null], ["1"], [new Error("database not initialized")]])("sends nothing while analytics answer %j", async (answer) => {
    installFakeChannel({ get_analytics_enabled: answer });
    const fetcher = vi.fn();
    vi.stubGlobal("fetch", fetcher);
    await sendUsageEvent("app_open");
    expect(fetcher).not.toHaveBeenCalled();
  });

  it("posts the event while analytics are on and swallows failures", async () => {
    installFakeChannel({ get_analytics_enabled: true });
    const fetcher = vi.fn().mockRejectedValue(new Error("offline"));
    vi.stubGlobal("fetch", fetcher);
    await expect(sendUsageEvent("export", { format: "pdf" })).resolves.toBeUndefined();
    expect(fetcher).toHaveBeenCalledTimes(1);
    const [url, init] = fetcher.mock.calls[0];
    expect(url).toMatch(/\/app\/analytics\/event$/);
    expect(init.method).toBe("POST");
    expect(init.headers["Content-Type"]).toBe("application/json");
    expect(JSON.parse(init.body)).toEqual({ event: "export", properties: { format: "pdf" } });
  });

  it("sends null properties when none are given", async () => {
    installFakeChannel({ get_analytics_enabled: true });
    const fetcher = vi.fn().mockResolvedValue(new Response("", { status: 500 }));
    vi.stubGlobal("fetch", fetcher);
    await sendUsageEvent("app_open");
    expect(JSON.parse(fetcher.mock.calls[0][1].body)).toEqual({ event: "app_open", properties: null });
  });
});
