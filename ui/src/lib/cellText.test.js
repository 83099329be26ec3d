import { describe, expect, it } from "vitest";
import { CELL_TEXT_LIMIT, clipCellText, mayBeCut, wholeCellArguments, wholeCellText, withCellLimit } from "./cellText.js";

describe("withCellLimit", () => {
  it.each([
    ["open_file_path", { path: "/a.csv" }, { path: "/a.csv", cellLimit: CELL_TEXT_LIMIT }],
    ["fetch_rows", { start: 100, count: 100 }, { start: 100, count: 100, cellLimit: CELL_TEXT_LIMIT }],
    ["undo", undefined, { cellLimit: CELL_TEXT_LIMIT }],
    ["get_filter_state", {}, { cellLimit: CELL_TEXT_LIMIT }],
    // Replies without rows, and texts the engine must see whole, are left alone.
    ["update_cell", { row: 0, col: 0, value: "x" }, { row: 0, col: 0, value: "x" }],
    ["copy_range", { startRow: 0, endRow: 0, startCol: 0, endCol: 0 }, { startRow: 0, endRow: 0, startCol: 0, endCol: 0 }],
    ["search_csv", { query: "e", caseSensitive: false }, { query: "e", caseSensitive: false }],
    // The editor's own fetch asks for no limit.
    ["fetch_rows", wholeCellArguments(7, 2), { start: 7, count: 1, colStart: 2, colCount: 1, cellLimit: null }],
  ])("%s %j", (command, args, expected) => {
    expect(withCellLimit(command, args)).toEqual(expected);
  });

  it("does not change the caller's object", () => {
    const args = { start: 0, count: 100 };
    withCellLimit("fetch_rows", args);
    expect(args).toEqual({ start: 0, count: 100 });
  });
});

describe("cut texts", () => {
  it("treats every text that reached the limit as possibly cut", () => {
    expect(mayBeCut("x".repeat(CELL_TEXT_LIMIT - 1))).toBe(false);
    expect(mayBeCut("x".repeat(CELL_TEXT_LIMIT))).toBe(true);
    // The engine counts characters; a prefix of astral characters is longer in UTF-16.
    expect(mayBeCut("😀".repeat(CELL_TEXT_LIMIT))).toBe(true);
    expect(mayBeCut(undefined)).toBe(false);
  });

  it("keeps a prefix of a long commit that still reads as cut", () => {
    const long = "a".repeat(600_001);
    const kept = clipCellText(long);
    expect(kept).toBe("a".repeat(CELL_TEXT_LIMIT));
    expect(mayBeCut(kept)).toBe(true);
    expect(clipCellText("short")).toBe("short");
  });

  it("reads the whole cell from its reply", () => {
    expect(wholeCellText({ start: 7, rows: [["full text"]], indices: [7], cut_cells: [] }, 7)).toBe("full text");
    // A row shorter than the column reads as the empty text.
    expect(wholeCellText({ start: 7, rows: [[]], indices: [7], cut_cells: [] }, 7)).toBe("");
    // The row has gone (rows deleted meanwhile): no text rather than a wrong one.
    expect(() => wholeCellText({ start: 5, rows: [], indices: [], cut_cells: [] }, 7)).toThrow("no longer");
  });
});
