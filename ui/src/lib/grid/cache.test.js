import { describe, expect, it } from "vitest";
import {
  evict,
  evictionVictims,
  moveItem,
  shiftAfterDelete,
  shiftAfterDuplicate,
  storeRows,
  storedRowOf,
} from "./cache.js";

/** The cache as "view:cells@stored …", by view row. */
function state({ rowCache, storedIndex }) {
  return [...rowCache.keys()]
    .sort((a, b) => a - b)
    .map((row) => `${row}:${rowCache.get(row).join(",")}@${storedRowOf(storedIndex, row)}`)
    .join(" ");
}

/** Rows first..last, each one cell "r<row>", with the given index entries. */
function cached(first, last, indices = {}) {
  const rowCache = new Map();
  for (let row = first; row <= last; row++) rowCache.set(row, [`r${row}`]);
  return { rowCache, storedIndex: new Map(Object.entries(indices).map(([r, s]) => [Number(r), s])) };
}

function chunksOf(rowCache) {
  return [...new Set([...rowCache.keys()].map((row) => Math.floor(row / 100) * 100))].sort((a, b) => a - b);
}

describe("eviction", () => {
  it.each([
    // cached chunks (full unless noted), the chunk that arrived → chunks dropped
    ["chunks 0..600, 600 arrives", [0, 100, 200, 300, 400, 500, 600], 600, [100, 0]],
    ["0 and 600 lie as far from 300: the lower stays", [0, 100, 300, 400, 500, 600], 300, [600]],
    ["five full chunks", [0, 100, 200, 300, 400], 400, []],
  ])("%s", (_, starts, arrived, dropped) => {
    const rows = starts.flatMap((start) => Array.from({ length: 100 }, (_, k) => start + k));
    expect(evictionVictims(rows.length, rows.map((row) => Math.floor(row / 100) * 100), arrived)).toEqual(dropped);
  });

  it("keeps more than five chunks while they hold 500 rows or fewer", () => {
    // seven chunks, of which the first 50 rows of chunk 0 and 75 rows of each other
    const { rowCache } = cached(0, 49);
    for (const start of [100, 200, 300, 400, 500, 600]) storeRows(rowCache, new Map(), start, Array(75).fill(["x"]), null, false);
    expect(rowCache.size).toBe(500);
    expect(evict(rowCache, 600)).toBe(false);
    expect(chunksOf(rowCache)).toEqual([0, 100, 200, 300, 400, 500, 600]);
  });

  it("drops the far chunks' rows, counting the first 50 rows, and keeps every index entry", () => {
    const { rowCache, storedIndex } = cached(0, 49, { 3: 30 });
    for (const start of [100, 200, 300, 400, 500]) storeRows(rowCache, storedIndex, start, Array(100).fill(["x"]), null, false);
    expect(evict(rowCache, 500)).toBe(true);
    expect(chunksOf(rowCache)).toEqual([100, 200, 300, 400, 500]);
    expect(storedIndex.get(3)).toBe(30);
  });
});

describe("storeRows", () => {
  it("keeps only entries that differ from their row without filters, every entry with them", () => {
    const without = cached(0, 1, { 5: 9 });
    storeRows(without.rowCache, without.storedIndex, 4, [["a"], ["b"], ["c"]], [4, 5, 8], false);
    expect([...without.storedIndex]).toEqual([[6, 8]]);
    const withFilters = cached(0, 0);
    storeRows(withFilters.rowCache, withFilters.storedIndex, 0, [["a"], ["b"]], [0, 7], true);
    expect([...withFilters.storedIndex]).toEqual([[0, 0], [1, 7]]);
    // rows given as their own stored rows leave their index unknown
    storeRows(withFilters.rowCache, withFilters.storedIndex, 0, [["a"]], null, true);
    expect(withFilters.storedIndex.has(0)).toBe(false);
  });
});

describe("in-place shifts without filters", () => {
  it.each([
    ["delete row 5", shiftAfterDelete, cached(3, 7), 5, 5, "3:r3@3 4:r4@4 5:r6@5 6:r7@6"],
    [
      "delete row 4 (stored 12): later stored rows above 12 move up",
      shiftAfterDelete,
      cached(3, 7, { 3: 10, 4: 12, 6: 20, 7: 21 }),
      4,
      12,
      "3:r3@10 4:r5@5 5:r6@19 6:r7@20",
    ],
    ["delete a row that is not cached", shiftAfterDelete, cached(3, 5), 1, 1, "2:r3@2 3:r4@3 4:r5@4"],
    ["duplicate row 5", shiftAfterDuplicate, cached(3, 7), 5, 5, "3:r3@3 4:r4@4 5:r5@5 6:r5@6 7:r6@7 8:r7@8"],
    ["duplicate a row that is not cached", shiftAfterDuplicate, cached(3, 5), 9, 9, "3:r3@3 4:r4@4 5:r5@5"],
  ])("%s", (_, shift, before, row, stored, after) => {
    expect(state(shift(before.rowCache, before.storedIndex, row, stored))).toBe(after);
  });

  it("duplicating view row 5 of cached rows 0..99 moves 6..99 to 7..100 and puts the copy at 6", () => {
    const { rowCache, storedIndex } = shiftAfterDuplicate(...Object.values(cached(0, 99)), 5, 5);
    expect(rowCache.size).toBe(101);
    expect(state({ rowCache: new Map([5, 6, 7, 100].map((r) => [r, rowCache.get(r)])), storedIndex })).toBe(
      "5:r5@5 6:r5@6 7:r6@7 100:r99@100",
    );
    expect(rowCache.get(6)).not.toBe(rowCache.get(5));
  });

  it("deleting view row 5 of cached rows 0..99 moves 6..99 to 5..98", () => {
    const { rowCache, storedIndex } = shiftAfterDelete(...Object.values(cached(0, 99)), 5, 5);
    expect(rowCache.size).toBe(99);
    expect(state({ rowCache: new Map([4, 5, 98].map((r) => [r, rowCache.get(r)])), storedIndex })).toBe(
      "4:r4@4 5:r6@5 98:r99@98",
    );
  });
});

describe("moveItem", () => {
  it.each([
    [1, 3, ["a", "c", "d", "b", "e"]],
    [3, 0, ["d", "a", "b", "c", "e"]],
    [2, 2, ["a", "b", "c", "d", "e"]],
  ])("from %i to %i", (from, to, expected) => {
    expect(moveItem(["a", "b", "c", "d", "e"], from, to)).toEqual(expected);
  });
});
