import { describe, expect, it } from "vitest";
import { shortcutGroups } from "./shortcuts.js";
import { bindingFor, globalKeyAction } from "./keys.js";
import { pressOfCaps } from "./keyPress.testing.js";

const find = (groups, description) =>
  groups.flatMap(({ entries }) => entries).find((entry) => entry.description === description).keys.join(" + ");

describe("shortcutGroups", () => {
  it.each([true, false])("has 32 entries in nine groups in order (Mac %s)", (mac) => {
    const groups = shortcutGroups(mac);
    expect(groups.map(({ title, entries }) => `${title}:${entries.length}`)).toEqual([
      "File:4",
      "Edit:3",
      "View:3",
      "Navigation:5",
      "Selection:5",
      "Clipboard:3",
      "Analysis:1",
      "Cell editing:4",
      "Search:4",
    ]);
    expect(groups.flatMap(({ entries }) => entries)).toHaveLength(32);
  });

  it.each([
    [true, "Save As…", "⌘ + Shift + S"],
    [true, "Redo", "⌘ + Shift + Z"],
    [false, "Save As…", "Ctrl + Shift + S"],
    [false, "Redo", "Ctrl + Y"],
    [false, "Zoom out", "Ctrl + \u2212"],
    [false, "Move between cells", "↑ + ↓ + ← + →"],
    [false, "Extend selection", "Shift + ↑↓←→"],
    [true, "Column statistics", "⌘ + Shift + D"],
    [true, "Close search", "Esc"],
  ])("on a Mac %s, %s reads %s", (mac, description, keys) => {
    expect(find(shortcutGroups(mac), description)).toBe(keys);
  });

  it.each([
    [true, "Ctrl"],
    [false, "⌘"],
  ])("on a Mac %s no key reads %s", (mac, other) => {
    const keys = shortcutGroups(mac).flatMap(({ entries }) => entries.flatMap((entry) => entry.keys));
    expect(keys).not.toContain(other);
  });

  it.each([true, false])("each entry with a modifier runs the shortcut it describes (Mac %s)", (mac) => {
    const modifier = mac ? "⌘" : "Ctrl";
    const entries = shortcutGroups(mac).flatMap(({ entries }) => entries.filter(({ keys }) => keys[0] === modifier));
    const described = entries.map(({ keys, description }) => {
      const found = globalKeyAction(pressOfCaps(keys), { isMac: mac, dialogOpen: false });
      return [description, found ? bindingFor(found.action, mac).label : null];
    });
    expect(described).toEqual(entries.map(({ description }) => [description, description]));
    expect(entries).toHaveLength(18);
  });
});
