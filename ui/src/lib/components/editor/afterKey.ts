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
