import { describe, expect, it } from "vitest";
import { BINDINGS, bindingFor, globalKeyAction, isMacPlatform, keyCaps, keysGlyphs, keysText } from "./keys.js";
import { dialogKeydown } from "./dialogKeys.js";
import { pressOfCaps, pressOfText } from "./keyPress.testing.js";

const INPUT = { tagName: "INPUT" };
const CELL = { tagName: "TD" };

// [keys held + key, target, expected action on macOS, expected elsewhere]
// Keys held: "M" Meta, "C" Ctrl, "S" Shift, written before a colon.
const CASES = [
  ["M:=", CELL, "zoomIn", "zoomIn"],
  ["C:+", INPUT, "zoomIn", "zoomIn"],
  ["CS:_", CELL, "zoomOut", "zoomOut"],
  ["M:-", INPUT, "zoomOut", "zoomOut"],
  ["C:0", CELL, "zoomReset", "zoomReset"],
  ["M:f", INPUT, "find", "find"],
  ["MS:D", CELL, "stats", "stats"],
  ["CS:d", CELL, "stats", "stats"],
  ["MS:D", INPUT, null, null],
  ["C:d", CELL, "duplicateRow", "duplicateRow"],
  ["C:d", INPUT, null, null],
  ["C:D", CELL, null, null],
  ["M:a", CELL, "selectAll", "selectAll"],
  ["M:a", INPUT, null, null],
  ["C:c", CELL, "copy", "copy"],
  ["M:c", INPUT, null, null],
  ["C:x", CELL, "cut", "cut"],
  ["C:x", INPUT, null, null],
  ["M:v", CELL, "paste", "paste"],
  ["M:v", INPUT, null, null],
  ["M:z", CELL, "undo", "undo"],
  ["M:z", INPUT, "undo", "undo"],
  ["C:Z", CELL, null, null],
  ["MS:Z", CELL, "redo", null],
  ["CS:z", INPUT, "redo", null],
  ["C:y", CELL, null, "redo"],
  ["M:y", INPUT, null, "redo"],
  ["C:s", CELL, "save", "save"],
  ["M:s", INPUT, "save", "save"],
  ["CS:S", CELL, "saveAs", "saveAs"],
  ["MS:s", INPUT, "saveAs", "saveAs"],
  ["C:o", INPUT, "open", "open"],
  ["M:n", CELL, "new", "new"],
  ["C:O", CELL, null, null],
  ["C:Home", CELL, "firstRow", "firstRow"],
  ["M:End", CELL, "lastRow", "lastRow"],
  ["C:Home", INPUT, null, null],
  [":s", CELL, null, null],
  [":z", CELL, null, null],
  ["S:Home", CELL, null, null],
  ["C:q", CELL, null, null],
  [":?", CELL, "help", "help"],
  ["S:?", CELL, "help", "help"],
  ["CS:?", CELL, "help", "help"],
  ["S:?", INPUT, null, null],
];

function press(spec, target) {
  const [held, key] = [spec.slice(0, spec.indexOf(":")), spec.slice(spec.indexOf(":") + 1)];
  return { key, target, metaKey: held.includes("M"), ctrlKey: held.includes("C"), shiftKey: held.includes("S") };
}

describe("globalKeyAction", () => {
  it.each(CASES)("%s in %o: macOS %s, elsewhere %s", (spec, target, mac, other) => {
    const event = press(spec, target);
    expect(globalKeyAction(event, { isMac: true, dialogOpen: false })?.action ?? null).toBe(mac);
    expect(globalKeyAction(event, { isMac: false, dialogOpen: false })?.action ?? null).toBe(other);
  });

  it("prevents the default of the modifier keys it takes, not of the help key", () => {
    expect(globalKeyAction(press("C:s", CELL), { isMac: false, dialogOpen: false }).preventDefault).toBe(true);
    expect(globalKeyAction(press(":?", CELL), { isMac: false, dialogOpen: false }).preventDefault).toBe(false);
  });

  it.each(["M:s", "C:o", "C:=", "M:z", ":?"])("does nothing for %s while a dialog is shown", (spec) => {
    expect(globalKeyAction(press(spec, CELL), { isMac: true, dialogOpen: true })).toBeNull();
    expect(globalKeyAction(press(spec, CELL), { isMac: false, dialogOpen: true })).toBeNull();
  });

  it("treats a textarea as a text field and a missing target as none", () => {
    expect(globalKeyAction(press("C:c", { tagName: "TEXTAREA" }), { isMac: false, dialogOpen: false })).toBeNull();
    expect(globalKeyAction(press("C:c", null), { isMac: false, dialogOpen: false })?.action).toBe("copy");
  });
});

describe("the binding table", () => {
  it.each([true, false])("every binding is pressed by the keys that its caps and texts name (macOS %s)", (mac) => {
    const action = (press) => globalKeyAction(press, { isMac: mac, dialogOpen: false })?.action ?? null;
    const bound = BINDINGS.filter((binding) => bindingFor(binding.action, mac) === binding);
    const named = bound.map((binding) => [
      binding.action,
      action(pressOfCaps(keyCaps(binding, mac))),
      action(pressOfText(keysText(binding, mac))),
      action(pressOfText(keysGlyphs(binding, mac))),
    ]);
    expect(named).toEqual(bound.map(({ action }) => [action, action, action, action]));
  });

  it.each([
    ["saveAs", true, "⌘ Shift S", "Cmd+Shift+S", "⌘⇧S"],
    ["saveAs", false, "Ctrl Shift S", "Ctrl+Shift+S", "Ctrl+Shift+S"],
    ["redo", true, "⌘ Shift Z", "Cmd+Shift+Z", "⌘⇧Z"],
    ["redo", false, "Ctrl Y", "Ctrl+Y", "Ctrl+Y"],
    ["zoomOut", false, "Ctrl \u2212", "Ctrl+\u2212", "Ctrl+\u2212"],
    ["duplicateRow", true, "⌘ D", "Cmd+D", "⌘D"],
    ["help", true, "?", "?", "?"],
  ])("%s on macOS %s: caps %s, text %s, short %s", (action, mac, caps, text, glyphs) => {
    const binding = bindingFor(action, mac);
    expect([keyCaps(binding, mac).join(" "), keysText(binding, mac), keysGlyphs(binding, mac)]).toEqual([caps, text, glyphs]);
  });

  it("knows no binding for an action it does not have", () => {
    expect(() => bindingFor("print", false)).toThrow("no key binding for print");
  });
});

describe("isMacPlatform", () => {
  it.each([
    ["MacIntel", true],
    ["macOS", true],
    ["iPhone", false],
    ["Linux x86_64", false],
    ["Win32", false],
    ["", false],
    [undefined, false],
  ])("%s → %s", (platform, expected) => {
    expect(isMacPlatform(platform)).toBe(expected);
  });
});

describe("dialogKeydown", () => {
  const event = (key) => ({ key, prevented: false, stopped: false, preventDefault() { this.prevented = true; }, stopPropagation() { this.stopped = true; } });

  it("while shown: Enter saves and Escape cancels, both taken from the page; other keys pass", () => {
    const seen = [];
    const handler = dialogKeydown(() => true, { Escape: () => seen.push("cancel"), Enter: () => seen.push("save") });
    const presses = ["Enter", "Escape", "Tab", "s"].map(event);
    presses.forEach(handler);
    expect(seen).toEqual(["save", "cancel"]);
    expect(presses.map((press) => [press.prevented, press.stopped])).toEqual([
      [true, true],
      [true, true],
      [false, false],
      [false, false],
    ]);
  });

  it("while hidden it touches nothing", () => {
    const seen = [];
    const press = event("Enter");
    dialogKeydown(() => false, { Enter: () => seen.push("save") })(press);
    expect([seen, press.prevented, press.stopped]).toEqual([[], false, false]);
  });
});
