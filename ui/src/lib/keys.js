// The page's global shortcuts: which action a key press on the window asks for.

/** macOS: the browser's platform text, in upper case, contains "MAC". */
export function isMacPlatform(platform) {
  return String(platform ?? "").toUpperCase().includes("MAC");
}

export function isTextField(target) {
  const tag = target?.tagName;
  return tag === "INPUT" || tag === "TEXTAREA";
}

const isD = (key) => key === "d" || key === "D";
const isZ = (key) => key === "z" || key === "Z";
const isS = (key) => key === "s" || key === "S";

// Tested in this order with Meta or Ctrl held; the first row that matches runs.
// `field`: the key is left alone while a text field has the focus.
const MODIFIER_KEYS = [
  { action: "zoomIn", matches: (e) => e.key === "=" || e.key === "+" },
  { action: "zoomOut", matches: (e) => e.key === "-" || e.key === "_" },
  { action: "zoomReset", matches: (e) => e.key === "0" },
  { action: "find", matches: (e) => e.key === "f" },
  { action: "stats", matches: (e) => isD(e.key) && e.shiftKey, field: false },
  { action: "duplicateRow", matches: (e) => e.key === "d" && !e.shiftKey, field: false },
  { action: "selectAll", matches: (e) => e.key === "a", field: false },
  { action: "copy", matches: (e) => e.key === "c", field: false },
  { action: "cut", matches: (e) => e.key === "x", field: false },
  { action: "paste", matches: (e) => e.key === "v", field: false },
  { action: "undo", matches: (e) => e.key === "z" && !e.shiftKey },
  { action: "redo", matches: (e, mac) => mac && isZ(e.key) && e.shiftKey },
  { action: "redo", matches: (e, mac) => !mac && e.key === "y" },
  { action: "save", matches: (e) => e.key === "s" && !e.shiftKey },
  { action: "saveAs", matches: (e) => isS(e.key) && e.shiftKey },
  { action: "open", matches: (e) => e.key === "o" },
  { action: "new", matches: (e) => e.key === "n" },
  { action: "firstRow", matches: (e) => e.key === "Home", field: false },
  { action: "lastRow", matches: (e) => e.key === "End", field: false },
];

/**
 * The action for a key press, or null: {action, preventDefault}. `dialogOpen` is true while
 * one of the page's modal dialogs is shown (they handle their own keys).
 */
export function globalKeyAction(event, { isMac, dialogOpen }) {
  if (dialogOpen) return null;
  const inField = isTextField(event.target);
  if (event.key === "?" && !inField) return { action: "help", preventDefault: false };
  if (!event.metaKey && !event.ctrlKey) return null;
  const row = MODIFIER_KEYS.find((entry) => entry.matches(event, isMac) && !(inField && entry.field === false));
  return row ? { action: row.action, preventDefault: true } : null;
}
