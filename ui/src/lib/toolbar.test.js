import { describe, expect, it } from "vitest";
import { fileLabel, themeTitle, toolbarState, toolbarTitles } from "./toolbar.js";
import { EMPTY_FILE } from "./stores.js";
import { fitTooltipLeft } from "./tooltip.js";
import { matchText, rowCountText, statusMessage } from "./status.js";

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

describe("status bar texts", () => {
  it.each([
    [{}, "0 rows"],
    [{ totalRows: 1 }, "1 rows"],
    [{ totalRows: 10, filteredTotal: 3 }, "3 of 10 rows"],
    [{ totalRows: 10, filteredTotal: 0 }, "0 of 10 rows"],
    [{ totalRows: 1234567 }, "1234567 rows"],
  ])("rows of %j: %s", (file, expected) => {
    expect(rowCountText({ ...EMPTY_FILE, ...file })).toBe(expected);
  });

  it.each([
    [1, 7, "2 / 7 matches"],
    [-1, 7, "? / 7 matches"],
    [0, 1, "1 / 1 matches"],
    [-1, 0, null],
    [0, 0, null],
  ])("match %s of %s: %s", (index, total, expected) => {
    expect(matchText(index, total)).toBe(expected);
  });

  it.each([
    ["IO error: x", "note", { kind: "error", text: "⚠ IO error: x" }],
    [null, "Copied cell", { kind: "note", text: "Copied cell" }],
    ["", "", null],
    [null, null, null],
  ])("error %j and note %j", (error, note, expected) => {
    expect(statusMessage(error, note)).toEqual(expected);
  });
});

describe("tooltip placement", () => {
  it.each([
    ["fits", 100, 200, 1000, 100],
    ["exactly 6 px from the right edge", 794, 200, 1000, 794],
    ["too far right: moved left by the excess", 900, 200, 1000, 794],
    ["wider than the window: stops 6 px from the left", 300, 1200, 1000, 6],
    ["already left of the margin: not moved right", 2, 1200, 1000, 2],
  ])("%s", (_, x, width, windowWidth, expected) => {
    expect(fitTooltipLeft(x, width, windowWidth)).toBe(expected);
  });
});
