//! Which parts of a long preview are near the visible part of its scroller. The preview of a
//! long section draws only those: every element of a drawn preview costs the engine something
//! on each frame the writer types into, even far out of sight, so a 50,000-word preview beside
//! the editor made each keystroke's frame several milliseconds slower.
import type { Action } from "svelte/action";

/** How far beyond the visible part a part counts as near: one and a half views each way. */
export const NEAR_MARGIN = "150% 0px";

export interface NearView {
  /** Watches an element under `key` (its own part of the preview). */
  watch: Action<HTMLElement, string>;
  /** Stops watching everything. */
  stop: () => void;
}

/**
 * Tells `changed` when a watched element comes near the visible part of the scroller it sits
 * in, or leaves it; with the height the element had as it crossed.
 */
export function nearView(changed: (key: string, near: boolean, height: number) => void): NearView {
  const observers = new Map<Element, IntersectionObserver>();
  const keys = new WeakMap<Element, string>();
  const observerFor = (scroller: Element | null): IntersectionObserver => {
    const root = scroller ?? document.documentElement;
    let observer = observers.get(root);
    if (!observer) {
      observer = new IntersectionObserver(
        (entries) => {
          for (const entry of entries) {
            const key = keys.get(entry.target);
            if (key !== undefined) changed(key, entry.isIntersecting, entry.boundingClientRect.height);
          }
        },
        { root: scroller, rootMargin: NEAR_MARGIN },
      );
      observers.set(root, observer);
    }
    return observer;
  };
  const scrollerOf = (node: HTMLElement): Element | null => {
    for (let el = node.parentElement; el; el = el.parentElement) {
      const overflow = getComputedStyle(el).overflowY;
      if (overflow === "auto" || overflow === "scroll") return el;
    }
    return null;
  };
  return {
    watch: (node, key) => {
      keys.set(node, key ?? "");
      const observer = observerFor(scrollerOf(node));
      observer.observe(node);
      return {
        update: (next) => void keys.set(node, next ?? ""),
        destroy: () => observer.unobserve(node),
      };
    },
    stop: () => {
      for (const o of observers.values()) o.disconnect();
      observers.clear();
    },
  };
}
