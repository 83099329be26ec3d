import { describe, expect, it } from "vitest";
import { MatchList, NO_MATCHES, decodeCells, matchMarks, sliceArgs } from "./matchList.js";
import { encodeCells, sliceReply } from "./matchSlices.testing.js";

// Ten matches over stored rows 0..40, in slices of four: the engine's reply for slice s.
const all = [
  [0, 1],
  [0, 3],
  [2, 0],
  [7, 2],
  [7, 5],
  [8, 0],
  [20, 1],
  [21, 1],
  [21, 4],
  [40, 0],
];
const reply = (from, { id = 9, size = 4, total = all.length } = {}) =>
  sliceReply(
    all.map(([row, col]) => ({ row, col })),
    { from, count: size, id, total },
  );
const pairs = (list) => Array.from({ length: list.length }, (_, i) => list.at(i) && [list.at(i).row, list.at(i).col]);

describe("MatchList", () => {
  it("decodes each slice's row steps into rows, wherever it starts", () => {
    const list = MatchList.fromReply(reply(0), 4);
    expect([list.length, list.complete, list.prefix]).toEqual([10, false, 4]);
    expect(pairs(list)).toEqual([...all.slice(0, 4), ...Array(6).fill(null)]);
    expect(list.take(reply(8))).toBe(true); // the last slice, out of order
    expect(pairs(list).slice(8)).toEqual(all.slice(8));
    expect([list.prefix, list.nextMissingSlice()]).toEqual([4, 1]);
    expect(list.take(reply(4))).toBe(true);
    expect([list.prefix, list.complete, list.nextMissingSlice()]).toEqual([10, true, -1]);
    expect(pairs(list)).toEqual(all);
    expect(list.at(3)).toEqual({ row: 7, col: 2, index: 3 });
    expect([list.at(-1), list.at(10)]).toEqual([null, null]);
  });

  it("takes a run of whole slices in one reply, keeping the ones it has", () => {
    const list = MatchList.fromReply(reply(0), 4);
    list.take(reply(8));
    expect(list.missingFrom(1, 5)).toBe(1);
    expect(list.take(reply(4, { size: 8 }))).toBe(true); // slices 1 and 2, the last one short
    expect([list.complete, list.missingFrom(0, 3)]).toEqual([true, 0]);
    expect(pairs(list)).toEqual(all);
    expect(list.byteLength).toBe(5 * all.length);
  });

  it.each([
    ["another search's slice", reply(4, { id: 10 })],
    ["a list of another length", reply(4, { total: 11 })],
    ["a slice not on a slice boundary", reply(3)],
    ["a short slice that is not the last", reply(4, { size: 3 })],
    ["a run of slices that ends inside one", reply(4, { size: 5 })],
    ["a slice before the first", { ...reply(4), from: -4 }],
  ])("refuses %s and keeps what it has", (_, foreign) => {
    const list = MatchList.fromReply(reply(0), 4);
    expect(list.take(foreign)).toBe(false);
    expect([list.prefix, pairs(list)[4]]).toEqual([4, null]);
  });

  it("finds the loaded matches by cell, in the prefix and in slices loaded ahead", () => {
    const list = MatchList.fromReply(reply(0), 4);
    list.take(reply(8));
    const probe = (row, col) => [list.indexOf(row, col), list.contains(row, col)];
    expect(probe(0, 3)).toEqual([1, true]);
    expect(probe(21, 4)).toEqual([8, true]); // ahead of the prefix
    expect(probe(8, 0)).toEqual([-1, false]); // in the slice not loaded yet
    expect(probe(0, 2)).toEqual([-1, false]);
    expect(probe(41, 0)).toEqual([-1, false]);
    expect(list.firstAtOrAfterRow(1)).toBe(2);
    expect(list.firstAtOrAfterRow(7)).toBe(3);
    list.take(reply(4));
    expect(probe(8, 0)).toEqual([5, true]);
    expect(list.firstAtOrAfterRow(9)).toBe(6);
    expect(list.firstAtOrAfterRow(41)).toBe(10);
  });

  it.each([
    ["a text cut inside a number", (text) => text.slice(0, -1)],
    ["a text with a match too many", (text) => text + "AA"],
    ["a character that is no digit", (text) => "=" + text.slice(1)],
  ])("refuses %s", (_, spoil) => {
    const list = MatchList.fromReply(reply(0), 4);
    const next = reply(4);
    expect(list.take({ ...next, cells: spoil(next.cells) })).toBe(false);
    expect([list.prefix, list.at(4)]).toEqual([4, null]);
    expect(list.contains(7, 5)).toBe(false);
  });

  it("holds 5 bytes a match of the slices loaded, none for the others", () => {
    const total = 3_000_000;
    const list = new MatchList(total, 1);
    expect(list.byteLength).toBe(0);
    const first = Array.from({ length: 65_536 }, (_, i) => ({ row: i, col: i % 8 }));
    expect(list.take(sliceReply(first, { total }))).toBe(true);
    expect(list.byteLength).toBe(5 * 65_536);
    expect(NO_MATCHES.length).toBe(0);
  });

  it.each([
    [255, 1],
    [256, 2],
    [65_535, 2],
    [65_536, 4],
    [4_294_967_295, 4],
  ])("keeps the columns of a slice that holds column %i in %i bytes each, the others as they were", (col, bytes) => {
    const matches = [
      { row: 0, col: 7 },
      { row: 5, col },
      { row: 6, col: 1 },
    ];
    const list = MatchList.fromReply(sliceReply(matches, { count: 1 }), 1);
    expect(list.take(sliceReply(matches, { from: 1, count: 1 }))).toBe(true);
    expect(list.take(sliceReply(matches, { from: 2, count: 1 }))).toBe(true);
    expect(list.byteLength).toBe(3 * 4 + 1 + bytes + 1);
    expect(pairs(list)).toEqual(matches.map(({ row, col }) => [row, col]));
  });

  it("asks for aligned slices", () => {
    expect(sliceArgs("e", true, 3, 100)).toEqual({ query: "e", caseSensitive: true, from: 300, count: 100 });
  });
});

describe("decodeCells", () => {
  it("reads numbers of several digits and rows up to 2^32 - 1", () => {
    const matches = [
      { row: 0, col: 39 },
      { row: 1100, col: 0 },
      { row: 1100, col: 1_000_000 },
      { row: 4_294_967_295, col: 4_294_967_295 },
    ];
    const text = encodeCells(matches);
    expect(text.startsWith("AnBsiBA")).toBe(true); // as the engine writes (0, 39) and (1100, 0)
    const rows = new Uint32Array(6);
    const cols = new Uint32Array(6);
    expect(decodeCells(text, 4, rows, cols, 2)).toBe(4_294_967_295);
    expect([...rows.slice(2)]).toEqual(matches.map((m) => m.row));
    expect([...cols.slice(2)]).toEqual(matches.map((m) => m.col));
  });
});

describe("matchMarks", () => {
  it("answers the grid's cell texts from the list", () => {
    const marks = matchMarks(MatchList.fromReply(reply(0, { size: 10 }), 10));
    expect(["0-1", "21-4", "40-0", "0-0", "0-", "-2", "a-b", "7-2.5", ""].map((key) => marks.has(key))).toEqual([
      true,
      true,
      true,
      false,
      false,
      false,
      false,
      false,
      false,
    ]);
  });
});
