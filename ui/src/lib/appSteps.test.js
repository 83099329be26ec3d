import { describe, expect, it, vi } from "vitest";
import { MatchList, NO_MATCHES } from "./matchList.js";
import { sliceReply } from "./matchSlices.testing.js";
import { get } from "svelte/store";
import {
  clipboardNote,
  firstCsvPath,
  runClipboardStep,
  runUndoRedo,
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

describe("undo and redo step", () => {
  const RESULT = { headers: ["a", "b", "c"], total_rows: 7, initial_rows: [["1"]], can_undo: false, can_redo: true };

  function setup(invoke, reloadData = vi.fn(async () => {})) {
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
    const context = { invoke, fileStore, grid, setFlags: (undo, redo) => (order.push("flags"), flags.push([undo, redo])) };
    return { context, fileStore, flags, grid, order };
  }

  it("applies the result to the mirror, reloads the rows, then sets the flags", async () => {
    const { context, fileStore, flags, grid, order } = setup(vi.fn(async () => RESULT));
    await runUndoRedo("redo", context);
    expect(context.invoke).toHaveBeenCalledWith("redo");
    expect(get(fileStore)).toEqual({
      filePath: "/x.csv",
      fileName: "x.csv",
      isDirty: true,
      headers: ["a", "b", "c"],
      totalRows: 7,
      filteredTotal: 2,
    });
    expect(grid.reloadData).toHaveBeenCalledWith([["1"]]);
    expect(order).toEqual(["reload", "flags"]);
    expect(flags).toEqual([[false, true]]);
  });

  it("a failure, also Nothing to undo, changes nothing", async () => {
    const { context, fileStore, flags, grid } = setup(vi.fn(async () => Promise.reject("Nothing to undo")));
    const before = get(fileStore);
    await runUndoRedo("undo", context);
    expect(get(fileStore)).toBe(before);
    expect(grid.reloadData).not.toHaveBeenCalled();
    expect(flags).toEqual([]);
  });

  it("the flags follow the engine even when the rows cannot be reloaded", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { context, flags } = setup(vi.fn(async () => RESULT), () => Promise.reject("No file loaded"));
    await runUndoRedo("undo", context);
    expect(flags).toEqual([[false, true]]);
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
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
