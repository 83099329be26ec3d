import { describe, expect, it, vi } from "vitest";
import { createMatchPlacement } from "./matchPlacement.js";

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
    show: ({ matchSet, currentMatch }) => shown.push({ marks: [...matchSet].sort(), currentMatch }),
    select: (row, col) => selected.push([row, col]),
    hidden: (match) => hidden.push(match),
  });
  const filtered = { filtered: true, length: view.length, total };
  return { placer, fetches, shown, selected, hidden, filtered };
}

const matches = [
  { row: 3, col: 0 },
  { row: 10, col: 2 },
  { row: 11, col: 1 },
  { row: 40, col: 0 },
];

describe("match placement without a filter", () => {
  it("marks and selects the stored rows as they are, without asking the engine", async () => {
    const { placer, fetches, shown, selected } = placement([], 50);
    await placer.place(matches, matches[1], { filtered: false, length: 50, total: 50 });
    expect(shown).toEqual([{ marks: ["10-2", "11-1", "3-0", "40-0"], currentMatch: { row: 10, col: 2 } }]);
    expect(selected).toEqual([[10, 2]]);
    expect(fetches).toEqual([]);
  });
});

describe("match placement reuses the caller's set", () => {
  it("shows the set it is given for the stored rows, also on a refresh", async () => {
    const sets = [];
    const placer = createMatchPlacement({ fetchRows: null, show: ({ matchSet }) => sets.push(matchSet), select() {} });
    const storedSet = new Set(["3-0"]);
    const view = { filtered: false, length: 50, total: 50 };
    await placer.place(matches, matches[0], view, { storedSet });
    await placer.refresh(view);
    expect(sets).toEqual([storedSet, storedSet]);
    expect(sets.every((set) => set === storedSet)).toBe(true);
  });
});

describe("match placement with a filter", () => {
  // Stored rows 0..50 with the even ones passing, plus row 11: view row 6 is stored row 11.
  const view = [0, 2, 4, 6, 8, 10, 11, 12, ...Array.from({ length: 19 }, (_, i) => 14 + 2 * i)];

  it.each([
    ["a visible match", matches[1], { row: 5, col: 2 }],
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
    await placer.place(matches, matches[1], filtered);
    // Stored 3 is hidden: neither it nor view row 3 (stored 6) is marked.
    expect(shown.at(-1).marks).toEqual(["21-0", "5-2", "6-1"]);
  });

  it("a match in a hidden row selects nothing and marks no current cell", async () => {
    const { placer, shown, selected, hidden, filtered } = placement(view, 51);
    await placer.place(matches, matches[0], filtered);
    expect(selected).toEqual([]);
    expect(shown.at(-1).currentMatch).toBeNull();
    expect(hidden).toEqual([matches[0]]);
  });

  it("looks a row up in few calls, also in a large view", async () => {
    const large = Array.from({ length: 1_000_000 }, (_, i) => 2 * i + 1);
    const { placer, fetches, selected } = placement(large, 2_000_001);
    await placer.place([{ row: 777_777, col: 3 }], { row: 777_777, col: 3 }, { filtered: true, length: large.length, total: 2_000_001 });
    expect(selected).toEqual([[388_888, 3]]);
    expect(fetches.filter(([, count]) => count === 1).length).toBeLessThanOrEqual(21);
  });

  it("a newer placement wins over an older one still looking up its row", async () => {
    let waits = [];
    const delay = () => new Promise((resolve) => waits.push(resolve));
    const { placer, selected, shown, filtered } = placement(view, 51, { delay });
    const older = placer.place(matches, matches[1], filtered);
    const newer = placer.place(matches, matches[3], filtered);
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
    await placer.place(matches, matches[1], filtered);
    await placer.refresh({ filtered: false, length: 51, total: 51 });
    expect(selected).toEqual([[5, 2]]);
    expect(shown.at(-1)).toEqual({ marks: ["10-2", "11-1", "3-0", "40-0"], currentMatch: { row: 10, col: 2 } });
  });

  it("shows no marks when the view cannot be read", async () => {
    const { placer, shown, selected, filtered } = placement(view, 51, { fail: true });
    const log = vi.fn();
    await placer.place(matches, matches[1], filtered).catch(log);
    expect(shown).toEqual([{ marks: [], currentMatch: null }]);
    expect(selected).toEqual([]);
    expect(log).toHaveBeenCalledWith("No file loaded");
  });
});
