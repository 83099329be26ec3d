import { describe, expect, it } from "vitest";
import { matchText, rowCountText, statusMessage } from "./status.js";
import { EMPTY_FILE } from "./stores.js";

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
