import { describe, expect, it } from "vitest";
import { pageTarget, rowsPerPage } from "./paging.js";

describe("rowsPerPage", () => {
  it.each([
    [566, 20], // 600 px scroller under a 34 px header
    [560, 20],
    [559, 19],
    [28, 1],
    [10, 1], // a sliver of a window still moves by a row
    [0, 1],
  ])("%i px of body show %i whole rows", (height, rows) => {
    expect(rowsPerPage(height)).toBe(rows);
  });
});

describe("pageTarget", () => {
  const at = (fields) => ({ cursorRow: 1, viewCount: 1000, scrollOffset: 0, bodyViewport: 504, endOffset: 27_500, ...fields });

  it.each([
    ["down from near the top", {}, 1, { row: 19, scrollOffset: 504 }],
    ["down again", { cursorRow: 19, scrollOffset: 504 }, 1, { row: 37, scrollOffset: 1008 }],
    ["up from the second page", { cursorRow: 37, scrollOffset: 1008 }, -1, { row: 19, scrollOffset: 504 }],
    ["up near the top stops at row 0 and offset 0", { cursorRow: 5, scrollOffset: 56 }, -1, { row: 0, scrollOffset: 0 }],
    ["down near the end stops at the last row and the end offset", { cursorRow: 990, scrollOffset: 27_400 }, 1, { row: 999, scrollOffset: 27_500 }],
    ["an empty view keeps row 0", { cursorRow: 0, viewCount: 0, endOffset: 0 }, 1, { row: 0, scrollOffset: 0 }],
    ["a view shorter than the screen does not scroll", { viewCount: 5, endOffset: -30 }, 1, { row: 4, scrollOffset: 0 }],
  ])("%s", (_, fields, pages, expected) => {
    expect(pageTarget(at(fields), pages)).toEqual(expected);
  });

  it("moves a 10,000,000-row view by one page of rows, not by a share of the scroll bar", () => {
    const end = 10_000_000 * 28 - 504;
    const target = pageTarget(at({ cursorRow: 5_000_000, viewCount: 10_000_000, scrollOffset: 4_999_990 * 28, endOffset: end }), 1);
    expect(target).toEqual({ row: 5_000_018, scrollOffset: 5_000_008 * 28 });
  });
});
