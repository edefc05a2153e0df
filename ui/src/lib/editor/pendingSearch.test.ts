import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PendingSearch, SEARCH_PAUSE_MS } from "./pendingSearch";

describe("find as you type", () => {
  let runs: Array<[string, boolean]>;
  let search: PendingSearch;
  beforeEach(() => {
    vi.useFakeTimers();
    runs = [];
    search = new PendingSearch((term, cs) => runs.push([term, cs]));
  });
  afterEach(() => vi.useRealTimers());

  it("searches once typing pauses, not on every key", () => {
    for (const term of ["f", "fl", "fla", "flat", "flats"]) {
      search.typed(term, false);
      vi.advanceTimersByTime(SEARCH_PAUSE_MS - 1);
    }
    expect(runs).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(runs).toEqual([["flats", false]]);
  });

  it.each([
    ["replace all", (s: PendingSearch, order: string[]) => s.then((text: string) => order.push(`all:${text}`))("x"), "all:x"],
    ["next", (s: PendingSearch, order: string[]) => s.then(() => order.push("next"))(), "next"],
  ])("%s acts on the whole term typed, searched first", (_name, act, action) => {
    const order: string[] = [];
    search = new PendingSearch((term) => order.push(`search:${term}`));
    search.typed("fl", false);
    search.typed("flats", false);
    act(search, order);
    expect(order).toEqual(["search:flats", action]);
    // The search already run is not run again after the pause.
    vi.advanceTimersByTime(SEARCH_PAUSE_MS * 2);
    expect(order).toEqual(["search:flats", action]);
  });

  it("the case switch and a term set from outside search at once; a closed bar searches nothing", () => {
    search.now("Snow", true);
    expect(runs).toEqual([["Snow", true]]);
    search.typed("Snowfall", true);
    search.cancel();
    vi.advanceTimersByTime(SEARCH_PAUSE_MS * 2);
    search.flush();
    expect(runs).toEqual([["Snow", true]]);
  });
});
