// For tests: the key press that a shortcut's label asks the user for.

const MODIFIERS = { "⌘": "metaKey", Cmd: "metaKey", Ctrl: "ctrlKey", Shift: "shiftKey", "⇧": "shiftKey" };
// The card writes the minus key with the minus sign.
const KEY_OF_CAP = { "\u2212": "-" };

/** The press of the keys that caps name (["⌘", "Shift", "S"]), on a target (none by default). */
export function pressOfCaps(caps, target = null) {
  const press = { key: "", target, metaKey: false, ctrlKey: false, shiftKey: false };
  for (const cap of caps) {
    if (cap in MODIFIERS) press[MODIFIERS[cap]] = true;
    else press.key = KEY_OF_CAP[cap] ?? cap;
  }
  // A letter's cap is its capital; the key sends the small letter unless Shift is held.
  if (/^[A-Z]$/.test(press.key) && !press.shiftKey) press.key = press.key.toLowerCase();
  return press;
}

/** The press that a title's keys ask for: "Cmd+Shift+S", "Ctrl++", "⌘⇧S", "⌘Home", "?". */
export function pressOfText(text) {
  const symbols = text.match(/^[⌘⇧]*/)[0];
  if (symbols !== "") return pressOfCaps([...symbols, text.slice(symbols.length)]);
  return pressOfCaps(text.split(/\+(?=.)/));
}
