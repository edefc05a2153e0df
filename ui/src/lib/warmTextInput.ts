//! The web view's first focus of a text field costs a long frame (the engine sets up its text
//! input the first time, 0.2–0.6 s in WebKitGTK under X). Paid once while the window is idle
//! after start, so the first dialog with a text field opens at the speed of the later ones.

/** Focuses a hidden text field for one frame, unless something already holds the focus. */
export function warmTextInput(doc: Document = document, frame: (cb: () => void) => void = (cb) => requestAnimationFrame(() => cb())): boolean {
  if (doc.activeElement && doc.activeElement !== doc.body) return false;
  const field = doc.createElement("input");
  field.type = "text";
  field.tabIndex = -1;
  field.setAttribute("aria-hidden", "true");
  field.style.cssText = "position:fixed;left:-10000px;top:0;width:1px;height:1px;opacity:0;pointer-events:none;";
  doc.body.append(field);
  field.focus({ preventScroll: true });
  frame(() => {
    if (doc.activeElement === field) field.blur();
    field.remove();
  });
  return true;
}
