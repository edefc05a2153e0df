// Floating parts of the writing surface (the bar over a selection, the right-click menu) are
// drawn from the page's body. The page's scroll box contains its own layout, so the text's
// layout stops there at each keystroke; a fixed box inside it would be placed and clipped by
// that box instead of the window.

/** Moves `node` to the end of the document's body for as long as it is shown. */
export function portal(node: HTMLElement): { destroy(): void } {
  node.ownerDocument.body.appendChild(node);
  return {
    destroy() {
      node.remove();
    },
  };
}
