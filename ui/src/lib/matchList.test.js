import { describe, expect, it } from "vitest";
import { MatchList, NO_MATCHES, matchMarks, sliceArgs } from "./matchList.js";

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
function reply(from, { id = 9, size = 4, total = all.length } = {}) {
  const part = all.slice(from, from + size);
  return {
    total,
    id,
    from,
    row_steps: part.map(([row], k) => row - (k > 0 ? part[k - 1][0] : 0)),
    cols: part.map(([, col]) => col),
  };
}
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

  it.each([
    ["another search's slice", reply(4, { id: 10 })],
    ["a list of another length", reply(4, { total: 11 })],
    ["a slice not on a slice boundary", reply(3)],
    ["a short slice that is not the last", reply(4, { size: 3 })],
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

  it("holds 8 bytes a match however many there are", () => {
    const total = 3_000_000;
    const list = new MatchList(total, 1);
    expect(list.rows.byteLength + list.cols.byteLength).toBe(8 * total);
    expect(NO_MATCHES.length).toBe(0);
  });

  it("asks for aligned slices", () => {
    expect(sliceArgs("e", true, 3, 100)).toEqual({ query: "e", caseSensitive: true, from: 300, count: 100 });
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
