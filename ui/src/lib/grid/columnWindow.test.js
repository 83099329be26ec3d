import { describe, expect, it } from "vitest";
import { columnAt, columnBox, columnItems, columnRange, columnStarts, dropIndexAt } from "./columnWindow.js";

// Widths 120, 100, 200, then 120 px for the columns without a width.
const starts = columnStarts([120, 100, 200], 6);

describe("columnStarts", () => {
  it("adds the widths up, 120 px for a column without one", () => {
    expect([...starts]).toEqual([0, 120, 220, 420, 540, 660, 780]);
  });

  it("has one entry for a table without columns", () => {
    expect([...columnStarts([], 0)]).toEqual([0]);
  });
});

describe("columnAt", () => {
  it.each([
    [0, 0],
    [119.5, 0],
    [120, 1],
    [219, 1],
    [220, 2],
    [779, 5],
    // past either end: the nearest column
    [5_000, 5],
    [-10, 0],
  ])("x %d is in column %i", (x, col) => {
    expect(columnAt(starts, x)).toBe(col);
  });
});

describe("columnRange", () => {
  it.each([
    // scrollLeft, viewport width, overscan → first, end
    ["the start, no margin", 0, 44 + 200, 0, 0, 2],
    ["a column cut at the right edge is drawn", 0, 44 + 221, 0, 0, 3],
    ["scrolled into column 2", 300, 44 + 100, 0, 2, 3],
    ["a margin on each side, within the table", 300, 44 + 100, 1, 1, 4],
    ["the margin stops at the ends", 700, 44 + 400, 3, 2, 6],
    ["a viewport no wider than the row numbers", 130, 30, 0, 1, 2],
  ])("%s", (_, scrollLeft, width, overscan, first, end) => {
    expect(columnRange(starts, scrollLeft, width, overscan)).toEqual({ first, end });
  });

  it("draws nothing without columns", () => {
    expect(columnRange(columnStarts([], 0), 0, 800)).toEqual({ first: 0, end: 0 });
  });

  it("draws a bounded number of columns of a wide table wherever it is scrolled", () => {
    const wide = columnStarts([], 2_000);
    for (const scrollLeft of [0, 1, 119_999, 120_000, 239_000, 240_000 - 1_000]) {
      const { first, end } = columnRange(wide, scrollLeft, 1_000, 3);
      expect(end - first).toBeLessThanOrEqual(Math.ceil(956 / 120) + 1 + 6);
      // every column the viewport shows is among them
      const firstShown = Math.floor(scrollLeft / 120);
      const lastShown = Math.min(1_999, Math.floor((scrollLeft + 956) / 120));
      expect(first).toBeLessThanOrEqual(firstShown);
      expect(end).toBeGreaterThan(lastShown);
    }
  });
});

describe("columnItems", () => {
  const shape = (items) => items.map((item) => ("gap" in item ? `gap ${item.gap}` : item.col));

  it("draws every column of a table that is all in range", () => {
    expect(shape(columnItems(starts, 0, 6))).toEqual([0, 1, 2, 3, 4, 5]);
  });

  it("stands gaps as wide as the columns not drawn on either side", () => {
    expect(shape(columnItems(starts, 2, 4))).toEqual(["gap 220", 2, 3, "gap 240"]);
  });

  it.each([
    ["a pinned column left of the range", [0], [0, "gap 300", 3, 4, "gap 120"]],
    ["a pinned column right of the range", [5], ["gap 420", 3, 4, 5]],
    ["a pinned column inside the range changes nothing", [4], ["gap 420", 3, 4, "gap 120"]],
    ["pinned columns outside the table are ignored", [-1, 6, null], ["gap 420", 3, 4, "gap 120"]],
    ["a column pinned twice is drawn once", [1, 1], ["gap 120", 1, "gap 200", 3, 4, "gap 120"]],
  ])("%s", (_, pinned, expected) => {
    expect(shape(columnItems(starts, 3, 5, pinned))).toEqual(expected);
  });

  it("keeps the drawn items as wide as the whole table", () => {
    for (const [first, end, pinned] of [
      [0, 2, [5]],
      [2, 4, [0]],
      [4, 6, [1]],
    ]) {
      const items = columnItems(starts, first, end, pinned);
      const width = items.reduce((sum, item) => sum + ("gap" in item ? item.gap : starts[item.col + 1] - starts[item.col]), 0);
      expect(width).toBe(780);
    }
  });

  it("gives every item of a row a distinct key", () => {
    const keys = columnItems(starts, 3, 4, [0, 5]).map((item) => item.key);
    expect(new Set(keys).size).toBe(keys.length);
  });

  it("draws nothing without columns", () => {
    expect(columnItems(columnStarts([], 0), 0, 0, [0])).toEqual([]);
  });
});

describe("the boxes of columns not drawn, and the drop index", () => {
  // The table scrolled so that column 0 begins 300 px left of the window; columns 2 and 3
  // are drawn (their cells at 220 − 300 + 60 and 420 − 300 + 60, say the grid begins at 60).
  const drawn = [
    { col: 2, left: -20, width: 200 },
    { col: 3, left: 180, width: 120 },
  ];

  it.each([
    [2, -20, 200],
    [3, 180, 120],
    // left of the first drawn column, then right of the last
    [0, -240, 120],
    [1, -120, 100],
    [4, 300, 120],
    [5, 420, 120],
  ])("column %i is at %d, %d px wide", (col, left, width) => {
    expect(columnBox(col, starts, drawn)).toMatchObject({ left, width });
  });

  it("places a column in a gap between two drawn columns from its left neighbour", () => {
    const apart = [
      { col: 0, left: 10, width: 120 },
      { col: 4, left: 550, width: 120 },
    ];
    expect(columnBox(2, starts, apart)).toMatchObject({ left: 10 + 220, width: 200 });
  });

  it.each([
    // x → drop index: the first column whose middle lies to the right of x
    [-1_000, 0],
    [-181, 0],
    [-180, 1],
    [79, 2],
    [80, 3],
    [239, 3],
    [240, 4],
    [479, 5],
    [480, 6],
    [5_000, 6],
  ])("x %d gives drop index %i", (x, index) => {
    expect(dropIndexAt(x, 6, (col) => columnBox(col, starts, drawn))).toBe(index);
  });

  it("asks for a few boxes only, however many columns there are", () => {
    const wide = columnStarts([], 100_000);
    let asked = 0;
    const index = dropIndexAt(5_000_000, 100_000, (col) => (asked++, { left: wide[col], width: 120 }));
    expect(index).toBe(Math.ceil((5_000_000 - 60) / 120));
    expect(asked).toBeLessThan(20);
  });
});
