import { describe, expect, it } from "vitest";
import { fileLabel, themeTitle, toolbarState, toolbarTitles } from "./toolbar.js";
import { EMPTY_FILE } from "./stores.js";
import { globalKeyAction } from "./keys.js";
import { shortcutGroups } from "./shortcuts.js";
import { pressOfText } from "./keyPress.testing.js";

describe("toolbar titles", () => {
  it.each([
    ["new", "New file (Cmd+N)", "New file (Ctrl+N)"],
    ["open", "Open file (Cmd+O)", "Open file (Ctrl+O)"],
    ["undo", "Undo (Cmd+Z)", "Undo (Ctrl+Z)"],
    ["redo", "Redo (Cmd+Shift+Z)", "Redo (Ctrl+Y)"],
    ["firstRow", "Go to first row (Cmd+Home)", "Go to first row (Ctrl+Home)"],
    ["lastRow", "Go to last row (Cmd+End)", "Go to last row (Ctrl+End)"],
    ["stats", "Column statistics (Cmd+Shift+D)", "Column statistics (Ctrl+Shift+D)"],
    ["save", "Save (Cmd+S)", "Save (Ctrl+S)"],
    ["saveAs", "Save As… (Cmd+Shift+S)", "Save As… (Ctrl+Shift+S)"],
    ["export", "Export filtered rows", "Export filtered rows"],
    ["help", "Keyboard shortcuts (?)", "Keyboard shortcuts (?)"],
  ])("%s", (control, mac, other) => {
    expect(toolbarTitles(true)[control]).toBe(mac);
    expect(toolbarTitles(false)[control]).toBe(other);
  });

  it.each([true, false])("each title's keys run its control's action (macOS %s)", (mac) => {
    const titled = Object.entries(toolbarTitles(mac)).filter(([control]) => control !== "export");
    const pressed = titled.map(([control, title]) => {
      const keys = title.match(/\((.*)\)$/)[1];
      return [control, globalKeyAction(pressOfText(keys), { isMac: mac, dialogOpen: false })?.action ?? null];
    });
    expect(pressed).toEqual(titled.map(([control]) => [control, control]));
  });

  it.each([true, false])("a title and the shortcuts card name the same keys for the same text (macOS %s)", (mac) => {
    const card = new Map(shortcutGroups(mac).flatMap(({ entries }) => entries.map((entry) => [entry.description, entry.keys])));
    const named = Object.values(toolbarTitles(mac))
      .map((title) => title.match(/^(.*) \((.*)\)$/))
      .filter((parts) => parts && card.has(parts[1]))
      .map(([, text, keys]) => [text, keys]);
    const fromCard = named.map(([text]) => [text, card.get(text).join("+").replace("⌘", "Cmd")]);
    expect(named).toEqual(fromCard);
    expect(named.map(([text]) => text)).toEqual([
      "New file",
      "Open file",
      "Undo",
      "Redo",
      "Go to first row",
      "Go to last row",
      "Column statistics",
      "Save",
      "Save As…",
    ]);
  });

  it("theme button names the other theme", () => {
    expect([themeTitle("dark"), themeTitle("light")]).toEqual(["Switch to light mode", "Switch to dark mode"]);
  });
});

describe("toolbar state", () => {
  const flags = { canUndo: false, canRedo: false };
  it.each([
    ["at start", {}, flags, { undo: false, redo: false, firstRow: false, lastRow: false, stats: false, save: true, exportShown: false }],
    [
      "a saved file",
      { filePath: "/a.csv", fileName: "a.csv", totalRows: 3 },
      flags,
      { undo: false, redo: false, firstRow: true, lastRow: true, stats: true, save: false, exportShown: false },
    ],
    [
      "edited and filtered",
      { filePath: "/a.csv", isDirty: true, totalRows: 3, filteredTotal: 0 },
      { canUndo: true, canRedo: true },
      { undo: true, redo: true, firstRow: true, lastRow: true, stats: true, save: true, exportShown: true },
    ],
    [
      "a new document",
      { totalRows: 1 },
      { canUndo: false, canRedo: true },
      { undo: false, redo: true, firstRow: true, lastRow: true, stats: true, save: true, exportShown: false },
    ],
  ])("%s", (_, file, undoFlags, expected) => {
    expect(toolbarState({ ...EMPTY_FILE, ...file }, undoFlags)).toEqual(expected);
  });

  it.each([
    [{ fileName: "", isDirty: false }, "Untitled"],
    [{ fileName: "", isDirty: true }, "● Untitled"],
    [{ fileName: "q1.csv", isDirty: true }, "● q1.csv"],
    [{ fileName: "a_very_long_export_name_from_the_billing_system.csv", isDirty: false }, "a_very_long_export_name…lling_system.csv"],
  ])("file label of %j is %s", (file, expected) => {
    expect(fileLabel({ ...EMPTY_FILE, ...file })).toBe(expected);
  });
});
