import { describe, expect, it } from "vitest";
import {
  autoWidth,
  columnScrollTarget,
  dropMoves,
  dropTarget,
  followDelete,
  followMove,
  reconcileWidths,
  resizedWidth,
} from "./columns.js";

describe("widths", () => {
  it.each([
    ["a name too long for 320 px", 900.4, 320],
    ["an empty name", 0, 104],
    ["a fractional width rounds up", 30.1, 135],
    ["no drawing context", null, 120],
  ])("%s", (_, measured, width) => {
    expect(autoWidth("name", () => measured)).toBe(width);
  });

  it("an absent header text is measured as the empty text", () => {
    const seen = [];
    autoWidth(undefined, (text) => (seen.push(text), 0));
    expect(seen).toEqual([""]);
  });

  it("a long header text is measured by its start when that already gives the widest width", () => {
    const seen = [];
    const measure = (text) => (seen.push(text.length), text.length * 7);
    expect(autoWidth("w".repeat(5_000_000), measure)).toBe(320);
    expect(seen).toEqual([256]);
  });

  it("a long header text whose start is narrow is measured whole", () => {
    // zero-width marks at the start, then a wide tail: the start alone would give 104
    const text = "\u200b".repeat(300) + "W".repeat(40);
    const measure = (part) => [...part].filter((char) => char === "W").length * 9;
    expect(autoWidth(text, measure)).toBe(320);
    expect(autoWidth("\u200b".repeat(300) + "WWWW", measure)).toBe(36 + 104);
  });

  it("a changed column count keeps the widths of the columns that remain and measures new ones", () => {
    const measure = (header) => header.length * 10;
    expect(reconcileWidths([150, 90, 200], ["a", "b"], measure)).toEqual([150, 90]);
    expect(reconcileWidths([150], ["a", "bbb", "cc"], measure)).toEqual([150, 30, 20]);
  });

  it.each([
    [120, 500, 400, 48],
    [120, 500, 560, 180],
    [48, 10, 10, 48],
  ])("a %i px column dragged from %i to %i becomes %i px", (start, from, to, width) => {
    expect(resizedWidth(start, from, to)).toBe(width);
  });
});

describe("column drag", () => {
  it.each([
    // dragged column, drop index → whether it moves, and where to
    [1, 4, true, 3],
    [1, 1, false, null],
    [1, 2, false, null],
    [1, 0, true, 0],
    [3, 1, true, 1],
    [0, null, false, null],
  ])("column %i dropped at %s", (dragCol, dropIndex, moves, to) => {
    expect(dropMoves(dragCol, dropIndex)).toBe(moves);
    if (moves) expect(dropTarget(dragCol, dropIndex)).toBe(to);
  });
});

describe("column indices", () => {
  it.each([
    // column, from, to → after
    [1, 1, 3, 3],
    [2, 1, 3, 1],
    [3, 1, 3, 2],
    [4, 1, 3, 4],
    [0, 1, 3, 0],
    [3, 3, 1, 1],
    [1, 3, 1, 2],
    [2, 3, 1, 3],
    [0, 3, 1, 0],
    [null, 0, 2, null],
  ])("column %s after moving %i to %i", (col, from, to, after) => {
    expect(followMove(col, from, to)).toBe(after);
  });

  it.each([
    // column, deleted → after: a column before the sorted one moves it left; the sorted one goes
    [3, 1, 2],
    [3, 3, null],
    [3, 4, 3],
    [null, 0, null],
  ])("column %s after deleting %i", (col, deleted, after) => {
    expect(followDelete(col, deleted)).toBe(after);
  });
});

describe("columnScrollTarget", () => {
  // columns at 44..164, 164..264, 264..464 of the table
  const widths = [120, 100, 200];

  it.each([
    ["in view", 1, 0, 500, null],
    ["past the right edge", 2, 0, 400, 464 - 400],
    ["under the row numbers", 0, 30, 500, 0],
    ["left of view", 1, 150, 400, 120],
    ["a column without a width counts 120 px", 3, 0, 500, 464 + 120 - 500],
  ])("%s", (_, col, scrollLeft, clientWidth, target) => {
    expect(columnScrollTarget(col, widths, scrollLeft, clientWidth)).toBe(target);
  });
});
