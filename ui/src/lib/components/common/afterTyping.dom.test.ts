// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { holdPressesBehindTypedKeys } from "./afterTyping";

// The shell's count, as the bridge keeps it in the window.
const keys = { seen: 0, atClick: -1 };
Object.defineProperty(window, "__olvaneKeys", { value: keys, configurable: true });

const tick = () => new Promise((r) => setTimeout(r, 0));

/** A key reaching the page: the bridge's counter first, then the page's listeners. */
function key(field: HTMLElement, text: string) {
  keys.seen++;
  const down = new KeyboardEvent("keydown", { key: text, bubbles: true });
  field.dispatchEvent(down);
  (field as HTMLInputElement).value += text;
}

function press(target: Element): MouseEvent {
  const e = new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 });
  target.dispatchEvent(e);
  return e;
}

describe("a press right after keys typed into a field", () => {
  let stop: () => void;
  beforeEach(() => {
    document.body.innerHTML = `
      <input id="first" type="number" />
      <input id="second" type="text" />
      <label id="label" for="second">Second</label>
      <div id="plain">text</div>
      <input id="check" type="checkbox" />
      <textarea id="notes"></textarea>`;
    keys.seen = 0;
    keys.atClick = -1;
    stop = holdPressesBehindTypedKeys();
  });
  afterEach(() => stop());

  const $ = (id: string) => document.getElementById(id) as HTMLElement;

  it.each([
    ["the next field", "second", "second"],
    ["the next field's label", "label", "second"],
    ["a textarea", "notes", "notes"],
    ["a check box", "check", "check"],
    ["text that takes no focus", "plain", "body"],
  ])("keeps the focus in the field until its keys are in, then gives it to what %s gives it to", async (_what, target, focused) => {
    const first = $("first");
    first.focus();
    key(first, "1");
    // Four keys were handed to the page before the press; one has arrived.
    keys.atClick = 4;
    const e = press($(target));
    expect(e.defaultPrevented).toBe(true);
    for (const k of ["2", "3"]) key(first, k);
    await tick();
    expect(document.activeElement).toBe(first);
    key(first, "4");
    await tick();
    expect((first as HTMLInputElement).value).toBe("1234");
    expect(document.activeElement).toBe(focused === "body" ? document.body : $(focused));
  });

  it("leaves a press alone when no key is on its way, inside the field itself, or kept by the button's own handler", () => {
    const first = $("first");
    first.focus();
    key(first, "1");
    keys.atClick = 1;
    expect(press($("second")).defaultPrevented).toBe(false);

    keys.atClick = 3;
    expect(press(first).defaultPrevented).toBe(false);
    const keeps = (e: Event) => e.preventDefault();
    $("plain").addEventListener("mousedown", keeps);
    const e = press($("plain"));
    expect(e.defaultPrevented).toBe(true);
    // Its own handler kept the focus; nothing is moved for it later.
    key(first, "2");
    key(first, "3");
    return tick().then(() => expect(document.activeElement).toBe(first));
  });

  it("leaves the focus where something else put it while the keys came", async () => {
    const first = $("first");
    first.focus();
    keys.atClick = 1;
    press($("second"));
    $("notes").focus();
    key(first, "1");
    await tick();
    expect(document.activeElement).toBe($("notes"));
  });
});
