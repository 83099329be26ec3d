import { describe, expect, it, vi } from "vitest";
import { createMatchPlacement } from "./matchPlacement.js";
import { MatchList } from "./matchList.js";
import { sliceReply } from "./matchSlices.testing.js";

// A whole MatchList of {row, col} matches, as the engine's first slice would start it.
function listOf(matches, sliceSize = 65536) {
  const reply = (from) => sliceReply(matches, { from, count: sliceSize });
  const list = MatchList.fromReply(reply(0), sliceSize);
  return { list, reply };
}

// The marked cells among stored rows 0..60 and columns 0..5, sorted as texts: a Set's
// own texts, or what the grid's lookups of those cells answer.
const marksOf = (matchSet) =>
  matchSet instanceof Set
    ? [...matchSet].sort()
    : Array.from({ length: 61 * 6 }, (_, i) => `${Math.floor(i / 6)}-${i % 6}`)
        .filter((key) => matchSet.has(key))
        .sort();

// A filtered view over `total` stored rows: `view` lists the stored rows that pass.
function placement(view, total, { fail = false, delay } = {}) {
  const fetches = [];
  const shown = [];
  const selected = [];
  const hidden = [];
  const fetchRows = async (start, count) => {
    fetches.push([start, count]);
    if (delay) await delay();
    if (fail) throw "No file loaded";
    const from = Math.min(start, view.length);
    const indices = view.slice(from, from + count);
    return { start: from, rows: indices.map(() => []), indices };
  };
  const placer = createMatchPlacement({
    fetchRows,
    show: ({ matchSet, currentMatch }) => shown.push({ marks: marksOf(matchSet), currentMatch }),
    select: (row, col) => selected.push([row, col]),
    hidden: (match) => hidden.push(match),
  });
  const filtered = { filtered: true, length: view.length, total };
  return { placer, fetches, shown, selected, hidden, filtered };
}

const found = [
  { row: 3, col: 0 },
  { row: 10, col: 2 },
  { row: 11, col: 1 },
  { row: 40, col: 0 },
];
const matches = listOf(found).list;

describe("match placement without a filter", () => {
  it("marks and selects the stored rows as they are, without asking the engine", async () => {
    const { placer, fetches, shown, selected } = placement([], 50);
    await placer.place(matches, found[1], { filtered: false, length: 50, total: 50 });
    expect(shown).toEqual([{ marks: ["10-2", "11-1", "3-0", "40-0"], currentMatch: { row: 10, col: 2 } }]);
    expect(selected).toEqual([[10, 2]]);
    expect(fetches).toEqual([]);
  });
});

describe("match placement marks from the list", () => {
  it("makes no set of every match: the grid's lookups are answered from the list", async () => {
    const many = Array.from({ length: 1_000_000 }, (_, i) => ({ row: i, col: i % 3 }));
    const sets = [];
    const placer = createMatchPlacement({ fetchRows: null, show: ({ matchSet }) => sets.push(matchSet), select() {} });
    await placer.place(listOf(many, 1 << 20).list, many[0], { filtered: false, length: 2_000_000, total: 2_000_000 });
    const [marks] = sets;
    expect(marks).not.toBeInstanceOf(Set);
    const keys = ["0-0", "999999-0", "999999-1", "1000000-0"];
    expect(keys.map((key) => marks.has(key))).toEqual([true, true, false, false]);
    // Encoding a million matches takes seconds on a busy machine: the default 5 s is not a bound of this test.
  }, 60_000);

  it("a refresh after more of the list arrived marks the cells it brought", async () => {
    const { list, reply } = listOf(found, 2);
    const sets = [];
    const placer = createMatchPlacement({ fetchRows: null, show: ({ matchSet }) => sets.push(matchSet), select() {} });
    const view = { filtered: false, length: 50, total: 50 };
    await placer.place(list, list.at(0), view);
    expect(marksOf(sets[0])).toEqual(["10-2", "3-0"]);
    list.take(reply(2));
    await placer.refresh(view);
    expect(marksOf(sets[1])).toEqual(["10-2", "11-1", "3-0", "40-0"]);
  });
});

describe("match placement with a filter", () => {
  // Stored rows 0..50 with the even ones passing, plus row 11: view row 6 is stored row 11.
  const view = [0, 2, 4, 6, 8, 10, 11, 12, ...Array.from({ length: 19 }, (_, i) => 14 + 2 * i)];

  it.each([
    ["a visible match", found[1], { row: 5, col: 2 }],
    ["the first view row", { row: 0, col: 4 }, { row: 0, col: 4 }],
    ["the last view row", { row: 50, col: 0 }, { row: view.length - 1, col: 0 }],
  ])("selects %s at its view row", async (_, current, expected) => {
    const { placer, selected, shown, filtered } = placement(view, 51);
    await placer.place(matches, current, filtered);
    expect(selected).toEqual([[expected.row, expected.col]]);
    expect(shown.at(-1).currentMatch).toEqual(expected);
  });

  it("marks only matches in rows the view holds, at their view rows", async () => {
    const { placer, shown, filtered } = placement(view, 51);
    await placer.place(matches, found[1], filtered);
    // Stored 3 is hidden: neither it nor view row 3 (stored 6) is marked.
    expect(shown.at(-1).marks).toEqual(["21-0", "5-2", "6-1"]);
  });

  it("a match in a hidden row selects nothing and marks no current cell", async () => {
    const { placer, shown, selected, hidden, filtered } = placement(view, 51);
    await placer.place(matches, found[0], filtered);
    expect(selected).toEqual([]);
    expect(shown.at(-1).currentMatch).toBeNull();
    expect(hidden).toEqual([found[0]]);
  });

  it("looks a row up in few calls, also in a large view", async () => {
    const large = Array.from({ length: 1_000_000 }, (_, i) => 2 * i + 1);
    const { placer, fetches, selected } = placement(large, 2_000_001);
    await placer.place(listOf([{ row: 777_777, col: 3 }]).list, { row: 777_777, col: 3 }, { filtered: true, length: large.length, total: 2_000_001 });
    expect(selected).toEqual([[388_888, 3]]);
    expect(fetches.filter(([, count]) => count === 1).length).toBeLessThanOrEqual(21);
  });

  it("a newer placement wins over an older one still looking up its row", async () => {
    let waits = [];
    const delay = () => new Promise((resolve) => waits.push(resolve));
    const { placer, selected, shown, filtered } = placement(view, 51, { delay });
    const older = placer.place(matches, found[1], filtered);
    const newer = placer.place(matches, found[3], filtered);
    while (waits.length > 0) {
      const pending = waits;
      waits = [];
      pending.forEach((resolve) => resolve());
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    await Promise.all([older, newer]);
    expect(selected).toEqual([[21, 0]]);
    expect(shown).toHaveLength(1);
  });

  it("refresh after the view changed marks again and leaves the cursor", async () => {
    const { placer, shown, selected, filtered } = placement(view, 51);
    await placer.place(matches, found[1], filtered);
    await placer.refresh({ filtered: false, length: 51, total: 51 });
    expect(selected).toEqual([[5, 2]]);
    expect(shown.at(-1)).toEqual({ marks: ["10-2", "11-1", "3-0", "40-0"], currentMatch: { row: 10, col: 2 } });
  });

  it("shows no marks when the view cannot be read", async () => {
    const { placer, shown, selected, filtered } = placement(view, 51, { fail: true });
    const log = vi.fn();
    await placer.place(matches, found[1], filtered).catch(log);
    expect(shown).toEqual([{ marks: [], currentMatch: null }]);
    expect(selected).toEqual([]);
    expect(log).toHaveBeenCalledWith("No file loaded");
  });
});
