// The page's global shortcuts, written once: the window's key handling, the shortcuts card
// (shortcuts.js), the toolbar's titles (toolbar.js) and the grid's corner title are all made
// from the binding table below.

/** macOS: the browser's platform text, in upper case, contains "MAC". */
export function isMacPlatform(platform) {
  return String(platform ?? "").toUpperCase().includes("MAC");
}

export function isTextField(target) {
  const tag = target?.tagName;
  return tag === "INPUT" || tag === "TEXTAREA";
}

/**
 * Each binding: the action it asks for, the text that names the action, the key cap that
 * names its key and the key values that press it. `shift`: Shift must be held (true), must
 * not be (false) or does not matter (absent); only a held one is named. `mac`: the binding
 * holds on macOS only (true) or everywhere else (false). `modifier: false`: taken without
 * Meta or Ctrl (otherwise one of them must be held). `field: false`: the key is left alone
 * while a text field has the focus. Tested in this order; the first that matches runs.
 */
export const BINDINGS = Object.freeze([
  { action: "help", label: "Keyboard shortcuts", cap: "?", keys: ["?"], modifier: false, field: false },
  { action: "zoomIn", label: "Zoom in", cap: "+", keys: ["=", "+"] },
  { action: "zoomOut", label: "Zoom out", cap: "\u2212", keys: ["-", "_"] },
  { action: "zoomReset", label: "Reset zoom", cap: "0", keys: ["0"] },
  { action: "find", label: "Find", cap: "F", keys: ["f"] },
  { action: "stats", label: "Column statistics", cap: "D", keys: ["d", "D"], shift: true, field: false },
  { action: "duplicateRow", label: "Duplicate selected row", cap: "D", keys: ["d"], shift: false, field: false },
  { action: "selectAll", label: "Select all cells", cap: "A", keys: ["a"], field: false },
  { action: "copy", label: "Copy selection", cap: "C", keys: ["c"], field: false },
  { action: "cut", label: "Cut selection", cap: "X", keys: ["x"], field: false },
  { action: "paste", label: "Paste", cap: "V", keys: ["v"], field: false },
  { action: "undo", label: "Undo", cap: "Z", keys: ["z"], shift: false },
  { action: "redo", label: "Redo", cap: "Z", keys: ["z", "Z"], shift: true, mac: true },
  { action: "redo", label: "Redo", cap: "Y", keys: ["y"], mac: false },
  { action: "save", label: "Save", cap: "S", keys: ["s"], shift: false },
  { action: "saveAs", label: "Save As…", cap: "S", keys: ["s", "S"], shift: true },
  { action: "open", label: "Open file", cap: "O", keys: ["o"] },
  { action: "new", label: "New file", cap: "N", keys: ["n"] },
  { action: "firstRow", label: "Go to first row", cap: "Home", keys: ["Home"], field: false },
  { action: "lastRow", label: "Go to last row", cap: "End", keys: ["End"], field: false },
]);

const holdsOn = (binding, isMac) => binding.mac === undefined || binding.mac === Boolean(isMac);

/** The binding of an action on this platform (redo has one per platform). */
export function bindingFor(action, isMac) {
  const binding = BINDINGS.find((entry) => entry.action === action && holdsOn(entry, isMac));
  if (!binding) throw new Error(`no key binding for ${action}`);
  return binding;
}

const chord = (binding, modifierName, shiftName = "Shift") => [
  ...(binding.modifier === false ? [] : [modifierName]),
  ...(binding.shift ? [shiftName] : []),
  binding.cap,
];

/** The key caps that name a binding: "⌘" on macOS or "Ctrl", then "Shift" when held, then its key. */
export const keyCaps = (binding, isMac) => chord(binding, isMac ? "⌘" : "Ctrl");

/** The keys as a title writes them: "Cmd+Shift+S" on macOS, "Ctrl+Shift+S" elsewhere. */
export const keysText = (binding, isMac) => chord(binding, isMac ? "Cmd" : "Ctrl").join("+");

/** The keys written short: as macOS's symbols run together ("⌘D", "⌘⇧S"), elsewhere as a title writes them. */
export const keysGlyphs = (binding, isMac) => (isMac ? chord(binding, "⌘", "⇧").join("") : keysText(binding, false));

const pressedBy = (binding, event, isMac) =>
  binding.keys.includes(event.key) &&
  (binding.shift === undefined || binding.shift === Boolean(event.shiftKey)) &&
  (binding.modifier === false || Boolean(event.metaKey || event.ctrlKey)) &&
  holdsOn(binding, isMac);

/**
 * The action for a key press, or null: {action, preventDefault}. `dialogOpen` is true while
 * one of the page's modal dialogs is shown (they handle their own keys). The default is
 * prevented for the keys taken with Meta or Ctrl only.
 */
export function globalKeyAction(event, { isMac, dialogOpen }) {
  if (dialogOpen) return null;
  const inField = isTextField(event.target);
  const binding = BINDINGS.find((entry) => pressedBy(entry, event, isMac) && !(inField && entry.field === false));
  return binding ? { action: binding.action, preventDefault: binding.modifier !== false } : null;
}
