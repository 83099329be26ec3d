import { describe, expect, it, vi } from "vitest";
import { MatchList, NO_MATCHES } from "./matchList.js";
import { sliceReply } from "./matchSlices.testing.js";
import { get } from "svelte/store";
import {
  clipboardNote,
  firstCsvPath,
  runClipboardStep,
  runEditStep,
  scopeLabel,
  searchStateFor,
} from "./appSteps.js";
import { createFileStore, EMPTY_FILE } from "./stores.js";

describe("dropped files", () => {
  it.each([
    [["/d/A.CSV", "/d/b.txt"], "/d/A.CSV"],
    [["/d/b.txt", "/d/x.Csv", "/d/y.csv"], "/d/x.Csv"],
    [["/d/b.tsv"], null],
    [["/d/report.csv.bak"], null],
    [["/d/.csv"], "/d/.csv"],
    [[], null],
  ])("%j → %s", (paths, expected) => {
    expect(firstCsvPath(paths)).toBe(expected);
  });
});

describe("clipboard steps", () => {
  it.each([
    ["copy", { rows: 1, cols: 1 }, "Copied cell"],
    ["copy", { rows: 3, cols: 2 }, "Copied 3×2"],
    ["cut", { rows: 1, cols: 4 }, "Cut 1×4"],
    ["cut", { rows: 1, cols: 1 }, "Cut cell"],
    ["paste", { rows: 10, cols: 1 }, "Pasted 10×1"],
    ["paste", { rows: 1, cols: 1 }, "Pasted cell"],
  ])("%s of %j notes %s", (kind, size, expected) => {
    expect(clipboardNote(kind, size)).toBe(expected);
  });

  it.each([
    ["copy", "Select a cell to copy"],
    ["cut", "Select a cell to cut"],
    ["paste", "Select a cell to paste into"],
  ])("%s without a selection notes %s and calls nothing", async (kind, note) => {
    const grid = { hasSelection: () => false, copySelection: vi.fn(), cutSelection: vi.fn(), pasteFromClipboard: vi.fn() };
    const notes = [];
    await runClipboardStep(kind, grid, (text) => notes.push(text));
    await runClipboardStep(kind, null, (text) => notes.push(text));
    expect(notes).toEqual([note, note]);
    expect(grid.copySelection).not.toHaveBeenCalled();
    expect(grid.cutSelection).not.toHaveBeenCalled();
    expect(grid.pasteFromClipboard).not.toHaveBeenCalled();
  });

  it("calls the Grid's own step and notes only a result", async () => {
    const notes = [];
    const grid = { hasSelection: () => true, pasteFromClipboard: vi.fn(async () => ({ rows: 2, cols: 5 })), cutSelection: vi.fn(async () => null) };
    await runClipboardStep("paste", grid, (text) => notes.push(text));
    await runClipboardStep("cut", grid, (text) => notes.push(text));
    expect(notes).toEqual(["Pasted 2×5"]);
  });
});

describe("the step after undo, redo and a replacement", () => {
  const RESULT = { headers: ["a", "b", "c"], total_rows: 7, initial_rows: [["1"]], can_undo: false, can_redo: true };
  const REPLACED = { count: 3, total_rows: 6, initial_rows: [["2"]], can_undo: true, can_redo: false };

  function setup(reloadData = vi.fn(async () => {})) {
    const fileStore = createFileStore();
    fileStore.set({ ...EMPTY_FILE, filePath: "/x.csv", fileName: "x.csv", headers: ["a", "b"], totalRows: 6, filteredTotal: 2 });
    const flags = [];
    const order = [];
    const grid = {
      reloadData: vi.fn(async (rows) => {
        order.push("reload");
        return reloadData(rows);
      }),
    };
    const report = vi.fn();
    const context = { fileStore, grid, report, setFlags: (undo, redo) => (order.push("flags"), flags.push([undo, redo])) };
    return { context, fileStore, flags, grid, order, report };
  }

  it.each([
    ["redo", async () => RESULT, ["a", "b", "c"], 7, [["1"]], [false, true]],
    ["a replacement", () => REPLACED, ["a", "b"], 6, [["2"]], [true, false]],
  ])("after %s the mirror takes the result, the rows are reloaded, then the flags are set", async (name, edit, headers, totalRows, rows, flagsAfter) => {
    const { context, fileStore, flags, grid, order, report } = setup();
    await runEditStep(name, edit, context);
    expect(get(fileStore)).toEqual({ filePath: "/x.csv", fileName: "x.csv", isDirty: true, headers, totalRows, filteredTotal: 2 });
    expect(grid.reloadData).toHaveBeenCalledWith(rows);
    expect(order).toEqual(["reload", "flags"]);
    expect(flags).toEqual([flagsAfter]);
    expect(report).not.toHaveBeenCalled();
  });

  it.each([
    ["the engine's refusal, also Nothing to undo", () => Promise.reject("Nothing to undo"), "Nothing to undo"],
    [
      "a call that throws before it is sent (no shell)",
      () => {
        throw "not running inside the shell";
      },
      "not running inside the shell",
    ],
  ])("a failure, %s, changes nothing and is reported", async (_, edit, text) => {
    const { context, fileStore, flags, grid, report } = setup();
    const before = get(fileStore);
    await runEditStep("undo", edit, context);
    expect(get(fileStore)).toBe(before);
    expect(grid.reloadData).not.toHaveBeenCalled();
    expect(flags).toEqual([]);
    expect(report.mock.calls).toEqual([["undo failed", text]]);
  });

  it("the flags follow the engine even when the rows cannot be reloaded, and the failure is reported", async () => {
    const { context, flags, report } = setup(() => Promise.reject("No file loaded"));
    await runEditStep("undo", async () => RESULT, context);
    expect(flags).toEqual([[false, true]]);
    expect(report.mock.calls).toEqual([["undo: the rows could not be reloaded", "No file loaded"]]);
  });
});

describe("statistics scope and search state", () => {
  it.each([
    [{ startRow: 0, endRow: 9 }, "rows 1–10"],
    [{ startRow: 4, endRow: 5 }, "rows 5–6"],
    [{ startRow: null, endRow: null }, "whole column"],
    [{}, "whole column"],
  ])("%j is labelled %s", (scope, expected) => {
    expect(scopeLabel(scope)).toBe(expected);
  });

  it("a new match list makes its first match current; an empty one clears", () => {
    const list = MatchList.fromReply(sliceReply([{ row: 3, col: 1 }, { row: 12, col: 0 }]));
    const state = searchStateFor(list);
    expect([state.currentMatch, state.matchIdx]).toEqual([{ row: 3, col: 1, index: 0 }, 0]);
    const empty = searchStateFor(NO_MATCHES);
    expect([empty.currentMatch, empty.matchIdx]).toEqual([null, -1]);
  });
});
