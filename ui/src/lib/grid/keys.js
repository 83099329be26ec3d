// What each key does on a cell, in the cell editor, on a column header, in its rename
// field and in the filter popup. Each function takes the key event's fields and answers
// with an action (or null: the key is not the widget's), whether the browser's default is
// prevented and whether the press stops at the widget.

import { BINDINGS } from "../keys.js";

const ARROWS = {
  ArrowUp: [-1, 0],
  ArrowDown: [1, 0],
  ArrowLeft: [0, -1],
  ArrowRight: [0, 1],
};

// A page step carries no row count: the grid knows how many rows one screen shows.
const PAGES = { PageUp: -1, PageDown: 1 };

const tabStep = (event) => ({ dr: 0, dc: event.shiftKey ? -1 : 1, wrap: true });

/**
 * The key's value. WebKitGTK reports Shift+Tab (GTK's ISO_Left_Tab) as "Unidentified"
 * with the code "Tab"; it is Tab all the same.
 */
export const keyOf = (event) => (event.key === "Unidentified" && event.code === "Tab" ? "Tab" : event.key);

/** A key value that is one character (one code point, so a typed emoji counts too). */
export const isCharacterKey = (key) => typeof key === "string" && key !== "" && [...key].length === 1;

/**
 * A key on a focused cell that is not editing.
 * @returns {{kind: "edit" | "navigate" | "selectrows" | "clear" | "type", detail?: object, char?: string, preventDefault: boolean, stop: boolean} | null}
 */
export function cellKeyAction(event) {
  const key = keyOf(event);
  if (key === "Enter" || key === "F2") return { kind: "edit", preventDefault: true, stop: false };
  if (key in ARROWS) {
    const [dr, dc] = ARROWS[key];
    return { kind: "navigate", detail: { dr, dc, extend: event.shiftKey }, preventDefault: true, stop: false };
  }
  if (key === "Tab") return { kind: "navigate", detail: tabStep(event), preventDefault: true, stop: false };
  if (key in PAGES) {
    // The scroller's own page jump would leave the cursor behind, and its cell with the focus.
    const detail = { dr: 0, dc: 0, pages: PAGES[key], extend: event.shiftKey };
    return { kind: "navigate", detail, preventDefault: true, stop: false };
  }
  if (key === " " && event.shiftKey) return { kind: "selectrows", preventDefault: true, stop: false };
  if (key === "Delete" || key === "Backspace") return { kind: "clear", preventDefault: false, stop: false };
  if (isCharacterKey(key) && !event.ctrlKey && !event.metaKey) {
    // The character belongs to the editor it opens; the page's own keys ("?" opens the
    // shortcuts) must not act on it as well.
    return { kind: "type", char: key, preventDefault: false, stop: true };
  }
  return null;
}

// The keys of the save shortcuts (Save, Save As) in the page's binding table.
const SAVE_KEYS = new Set(
  BINDINGS.filter(({ action }) => action === "save" || action === "saveAs").flatMap(({ keys }) => keys),
);

/** Every key in the cell editor stays there, except the save shortcuts (with Shift or without). */
export const editorLetsThrough = (event) => (event.metaKey || event.ctrlKey) && SAVE_KEYS.has(event.key);

/** @returns {{kind: "commit", navigate: object} | {kind: "cancel"} | null} */
export function editorKeyAction(event) {
  const key = keyOf(event);
  if (key === "Enter") return { kind: "commit", navigate: { dr: 1, dc: 0 } };
  if (key === "Tab") return { kind: "commit", navigate: tabStep(event) };
  if (key === "Escape") return { kind: "cancel" };
  return null;
}

/** Enter on a focused header starts renaming. */
export const headerKeyAction = (event) => (event.key === "Enter" ? "rename" : null);

/** Keys of the rename field (they go on to the page's keys as well). */
export function renameKeyAction(event) {
  const key = keyOf(event);
  if (key === "Enter" || key === "Tab") return "apply";
  if (key === "Escape") return "cancel";
  return null;
}

/** Keys anywhere inside the filter popup. */
export function popupKeyAction(event) {
  if (event.key === "Enter") return "apply";
  if (event.key === "Escape") return "close";
  return null;
}
