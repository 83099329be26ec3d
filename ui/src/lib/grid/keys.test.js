import { describe, expect, it } from "vitest";
import { cellKeyAction, editorKeyAction, editorLetsThrough, headerKeyAction, popupKeyAction, renameKeyAction } from "./keys.js";

const press = (key, modifiers = {}) => ({ key, shiftKey: false, ctrlKey: false, metaKey: false, ...modifiers });

describe("keys on a focused cell", () => {
  it.each([
    ["Enter", press("Enter"), { kind: "edit", preventDefault: true, stop: false }],
    ["F2", press("F2"), { kind: "edit", preventDefault: true, stop: false }],
    ["ArrowUp", press("ArrowUp"), { kind: "navigate", detail: { dr: -1, dc: 0, extend: false }, preventDefault: true, stop: false }],
    ["Shift+ArrowRight", press("ArrowRight", { shiftKey: true }), { kind: "navigate", detail: { dr: 0, dc: 1, extend: true }, preventDefault: true, stop: false }],
    ["Tab", press("Tab"), { kind: "navigate", detail: { dr: 0, dc: 1, wrap: true }, preventDefault: true, stop: false }],
    ["Shift+Tab", press("Tab", { shiftKey: true }), { kind: "navigate", detail: { dr: 0, dc: -1, wrap: true }, preventDefault: true, stop: false }],
    // how WebKitGTK reports Shift+Tab
    ["Shift+Tab as GTK's left tab", press("Unidentified", { code: "Tab", shiftKey: true }), { kind: "navigate", detail: { dr: 0, dc: -1, wrap: true }, preventDefault: true, stop: false }],
    ["another unidentified key", press("Unidentified", { code: "KeyQ" }), null],
    ["PageDown", press("PageDown"), { kind: "navigate", detail: { dr: 0, dc: 0, pages: 1, extend: false }, preventDefault: true, stop: false }],
    ["Shift+PageUp", press("PageUp", { shiftKey: true }), { kind: "navigate", detail: { dr: 0, dc: 0, pages: -1, extend: true }, preventDefault: true, stop: false }],
    ["Shift+Space", press(" ", { shiftKey: true }), { kind: "selectrows", preventDefault: true, stop: false }],
    ["Delete", press("Delete"), { kind: "clear", preventDefault: false, stop: false }],
    ["Backspace", press("Backspace"), { kind: "clear", preventDefault: false, stop: false }],
    ["x", press("x"), { kind: "type", char: "x", preventDefault: false, stop: true }],
    ["a plain Space", press(" "), { kind: "type", char: " ", preventDefault: false, stop: true }],
    // "?" opens the editor holding it and goes no further (the page would open its shortcuts list)
    ["?", press("?", { shiftKey: true }), { kind: "type", char: "?", preventDefault: false, stop: true }],
    ["an emoji", press("😀"), { kind: "type", char: "😀", preventDefault: false, stop: true }],
    ["Ctrl+c", press("c", { ctrlKey: true }), null],
    ["Meta+v", press("v", { metaKey: true }), null],
    ["Escape", press("Escape"), null],
    ["Home", press("Home"), null],
    ["a dead key", press("Dead"), null],
  ])("%s", (_, event, action) => {
    expect(cellKeyAction(event)).toEqual(action);
  });
});

describe("keys in the cell editor", () => {
  it.each([
    ["Enter", press("Enter"), { kind: "commit", navigate: { dr: 1, dc: 0 } }],
    ["Tab", press("Tab"), { kind: "commit", navigate: { dr: 0, dc: 1, wrap: true } }],
    ["Shift+Tab", press("Tab", { shiftKey: true }), { kind: "commit", navigate: { dr: 0, dc: -1, wrap: true } }],
    ["Shift+Tab as GTK's left tab", press("Unidentified", { code: "Tab", shiftKey: true }), { kind: "commit", navigate: { dr: 0, dc: -1, wrap: true } }],
    ["Escape", press("Escape"), { kind: "cancel" }],
    ["a letter", press("a"), null],
  ])("%s", (_, event, action) => {
    expect(editorKeyAction(event)).toEqual(action);
  });

  it.each([
    ["Ctrl+s", press("s", { ctrlKey: true }), true],
    ["Meta+S", press("S", { metaKey: true, shiftKey: true }), true],
    ["Ctrl+z", press("z", { ctrlKey: true }), false],
    ["?", press("?"), false],
    ["s", press("s"), false],
  ])("%s reaches the page's keys: %s", (_, event, through) => {
    expect(editorLetsThrough(event)).toBe(through);
  });
});

describe("keys of the header, its rename field and the filter popup", () => {
  it.each([
    ["header", headerKeyAction, "Enter", "rename"],
    ["header", headerKeyAction, "F2", null],
    ["rename field", renameKeyAction, "Enter", "apply"],
    ["rename field", renameKeyAction, "Tab", "apply"],
    ["rename field", renameKeyAction, "Escape", "cancel"],
    ["rename field", renameKeyAction, "a", null],
    ["filter popup", popupKeyAction, "Enter", "apply"],
    ["filter popup", popupKeyAction, "Escape", "close"],
    ["filter popup", popupKeyAction, "Tab", null],
  ])("%s: %s", (_, action, key, expected) => {
    expect(action(press(key))).toBe(expected);
  });
});
