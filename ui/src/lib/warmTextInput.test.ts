import { describe, expect, it } from "vitest";
import { warmTextInput } from "./warmTextInput";

// A minimal document: enough for the warm-up to add, focus and remove its field.
function fakeDocument() {
  const children: unknown[] = [];
  const doc = {
    activeElement: null as unknown,
    body: {
      append: (el: unknown) => children.push(el),
    },
    createElement: () => {
      const el = {
        type: "",
        tabIndex: 0,
        style: { cssText: "" },
        attrs: {} as Record<string, string>,
        setAttribute(name: string, value: string) {
          el.attrs[name] = value;
        },
        focus() {
          doc.activeElement = el;
        },
        blur() {
          if (doc.activeElement === el) doc.activeElement = doc.body;
        },
        remove() {
          children.splice(children.indexOf(el), 1);
        },
      };
      return el;
    },
  };
  doc.activeElement = doc.body;
  return { doc, children };
}

describe("warmTextInput", () => {
  it("focuses a hidden field for one frame and leaves nothing behind", () => {
    const { doc, children } = fakeDocument();
    let frame: (() => void) | null = null;
    expect(warmTextInput(doc as unknown as Document, (cb) => (frame = cb))).toBe(true);
    expect(children).toHaveLength(1);
    expect(doc.activeElement).toBe(children[0]);
    frame!();
    expect(children).toHaveLength(0);
    expect(doc.activeElement).toBe(doc.body);
  });

  it("leaves the focus where the writer put it", () => {
    const { doc, children } = fakeDocument();
    const field = { id: "title" };
    doc.activeElement = field;
    expect(warmTextInput(doc as unknown as Document, () => {})).toBe(false);
    expect(children).toHaveLength(0);
    expect(doc.activeElement).toBe(field);
  });

  it("does not take the focus back when the writer clicked elsewhere within the frame", () => {
    const { doc, children } = fakeDocument();
    let frame: (() => void) | null = null;
    warmTextInput(doc as unknown as Document, (cb) => (frame = cb));
    const editor = { id: "editor" };
    doc.activeElement = editor;
    frame!();
    expect(children).toHaveLength(0);
    expect(doc.activeElement).toBe(editor);
  });
});
