// A modal dialog holds the keyboard: while it is shown, Tab and Shift+Tab cycle through its
// own controls, and the rest of the page is inert (neither focusable nor clickable), so
// nothing behind the backdrop can be reached.

import { keyOf } from "./grid/keys.js";

const FOCUSABLE = "a[href], button, input, select, textarea, [tabindex]";

/**
 * The index Tab (or Shift+Tab when `backwards`) moves to among `count` controls from
 * `current`; −1 for `current` means the focus is outside them. Answers −1 when there are none.
 */
export function cycleIndex(count, current, backwards) {
  if (count <= 0) return -1;
  if (current < 0 || current >= count) return backwards ? count - 1 : 0;
  return (current + (backwards ? count - 1 : 1)) % count;
}

/** The controls of `root` that Tab visits, in document order: enabled, drawn, tab index not negative. */
function tabStops(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter(
    (element) => !element.disabled && element.tabIndex >= 0 && element.getClientRects().length > 0,
  );
}

/**
 * Makes inert every element of the page that is neither `node`, nor holds it, nor lies
 * inside it: the siblings of `node` and of each of its ancestors up to `top`. Two dialogs
 * may be shown at once (the unsaved-changes question over the shortcuts): an element stays
 * inert until every dialog that made it so is gone, and then gets back its own state.
 * @returns {() => void} the undoing
 */
export function inertOutside(node, top, holds = INERT_HOLDS) {
  const held = [];
  for (let inside = node; inside !== top && inside.parentElement; inside = inside.parentElement) {
    for (const sibling of inside.parentElement.children) {
      if (sibling === inside) continue;
      const hold = holds.get(sibling) ?? { count: 0, before: sibling.inert };
      hold.count += 1;
      holds.set(sibling, hold);
      sibling.inert = true;
      held.push(sibling);
    }
  }
  return () => {
    for (const element of held) {
      const hold = holds.get(element);
      hold.count -= 1;
      if (hold.count > 0) continue;
      holds.delete(element);
      element.inert = hold.before;
    }
  };
}

const INERT_HOLDS = new Map();
const shown = [];

/**
 * Svelte action for a modal dialog's backdrop: the rest of the page is inert while it exists,
 * and Tab cycles within it. Of two dialogs shown at once, the later one holds the keys.
 * `focusTarget`, when given, answers the element that takes the focus once the dialog is
 * drawn; when the dialog goes, the focus returns to where it was before (the grid's cell).
 */
export function trapFocus(node, focusTarget) {
  const before = document.activeElement;
  const release = inertOutside(node, document.body);
  shown.push(node);
  if (focusTarget) queueMicrotask(() => focusTarget()?.focus());
  const onKeydown = (event) => {
    if (keyOf(event) !== "Tab" || shown.at(-1) !== node) return;
    event.preventDefault();
    const stops = tabStops(node);
    const next = cycleIndex(stops.length, stops.indexOf(document.activeElement), event.shiftKey);
    if (next >= 0) stops[next].focus();
  };
  window.addEventListener("keydown", onKeydown, true);
  return {
    destroy() {
      window.removeEventListener("keydown", onKeydown, true);
      shown.splice(shown.indexOf(node), 1);
      release();
      const now = document.activeElement;
      const lost = now === null || now === document.body || node.contains(now);
      if (lost && before instanceof HTMLElement && before !== document.body && before.isConnected) {
        before.focus({ preventScroll: true });
      }
    },
  };
}
