// A focused toolbar button gets its click from Enter while the key is still
// down; in WebKitGTK the key's own keypress can come after that click. An
// action that puts the focus back into the text waits for the key to be
// released, or the key goes on into the text and replaces the selection.
let down: string | null = null;

if (typeof window !== "undefined") {
  window.addEventListener("keydown", (e) => {
    if (e.key === "Enter" || e.key === " ") down = e.key;
  }, true);
  window.addEventListener("keyup", (e) => {
    if (e.key === down) down = null;
  }, true);
}

/** Runs `f` once the activating key is released (on the next turn when none is held; after a
 *  second at the latest, should the release never reach the page). */
export function afterKey(f: () => void): void {
  if (down === null) {
    setTimeout(f, 0);
    return;
  }
  const key = down;
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    window.removeEventListener("keyup", released, true);
    clearTimeout(timer);
    f();
  };
  const released = (e: KeyboardEvent) => {
    if (e.key === key) setTimeout(run, 0);
  };
  window.addEventListener("keyup", released, true);
  const timer = setTimeout(run, 1000);
}

/** A toolbar button's handlers: it acts on mouse-down without taking the selection from the
 *  text, and on the click that Space or Enter gives a focused button (a click with no pointer
 *  press behind it) once the key is released, since the action puts the focus back into the text. */
export function pressHandlers(f: () => void): { onmousedown: (e: MouseEvent) => void; onclick: (e: MouseEvent) => void } {
  return {
    onmousedown: (e: MouseEvent) => {
      e.preventDefault();
      f();
    },
    onclick: (e: MouseEvent) => {
      if (e.detail !== 0) return;
      afterKey(f);
    },
  };
}
