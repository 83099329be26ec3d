import { describe, expect, it, vi } from "vitest";
import { RowCache } from "./rowCache.js";
import { deferred, settle } from "./promises.testing.js";

/**
 * A cache over a fake engine whose view is `view` (the stored row of each view row).
 * Each fetch_rows waits for `release(start)` (or `fail(start)`), so a test decides when
 * and how every chunk arrives.
 */
function setup({ view = Array.from({ length: 1_000 }, (_, k) => k), filters = false } = {}) {
  const replies = new Map();
  const sent = [];
  const invoke = vi.fn((command, { start, count }) => {
    sent.push(start);
    const reply = deferred();
    replies.set(start, reply);
    const indices = view.slice(start, start + count);
    return reply.promise.then(() => ({ start, rows: indices.map((stored) => [`r${stored}`]), indices }));
  });
  const state = { filters };
  const changed = vi.fn();
  const cache = new RowCache({ invoke, filtersActive: () => state.filters, changed });
  const release = async (start) => {
    replies.get(start).resolve();
    await settle();
  };
  const fail = async (start) => {
    replies.get(start).reject("No file loaded");
    await settle();
  };
  return { cache, sent, state, changed, release, fail };
}

/** View rows first..last as "view:cell@stored", "-" for a row not cached. */
const shown = (cache, first, last) =>
  Array.from({ length: last - first + 1 }, (_, k) => first + k)
    .map((row) => `${row}:${cache.cells(row)?.[0] ?? "-"}@${cache.storedRowOf(row)}`)
    .join(" ");

describe("fetching the drawn rows", () => {
  it("asks for each missing chunk once while it is on its way, and again after it failed", async () => {
    const { cache, sent, release, fail } = setup();
    cache.fetchMissing(95, 205);
    cache.fetchMissing(95, 205);
    expect(sent).toEqual([0, 100, 200]);
    await release(100);
    await fail(200);
    cache.fetchMissing(95, 205);
    expect(sent).toEqual([0, 100, 200, 200]);
    expect(shown(cache, 99, 101)).toBe("99:-@99 100:r100@100 101:r101@101");
  });

  it("a reset forgets the chunks on their way: they are asked for again", () => {
    const { cache, sent } = setup();
    cache.fetchMissing(0, 50);
    cache.reset([], null);
    cache.fetchMissing(0, 50);
    expect(sent).toEqual([0, 0]);
  });
});

describe("the stored row of a view row", () => {
  const FILTERED = Array.from({ length: 500 }, (_, k) => 2 * k);

  it("without filters a row is its own stored row, at once and without a fetch", async () => {
    const { cache, sent } = setup();
    cache.reset([["a"], ["b"]], null);
    expect(cache.knownStoredRow(420)).toBe(420);
    await expect(cache.storedRowFor(420)).resolves.toBe(420);
    expect(sent).toEqual([]);
  });

  it("with filters an index not yet arrived is waited for, one fetch serving every caller", async () => {
    const { cache, sent, release } = setup({ view: FILTERED, filters: true });
    cache.reset([["r0"], ["r2"]], [0, 2]);
    expect(cache.knownStoredRow(1)).toBe(2);
    expect(cache.knownStoredRow(250)).toBe(null);
    const first = cache.storedRowFor(250);
    const second = cache.storedRowFor(299);
    cache.fetchMissing(240, 260);
    expect(sent).toEqual([200]);
    await release(200);
    await expect(first).resolves.toBe(500);
    await expect(second).resolves.toBe(598);
  });

  it.each([
    ["the chunk failed", async ({ fail }) => fail(200)],
    [
      "the rows were replaced meanwhile",
      async ({ cache, release }) => {
        cache.reset([["r0"]], [0]);
        await release(200);
      },
    ],
  ])("with filters answers null, never a guess, when %s", async (_, happen) => {
    const parts = setup({ view: FILTERED, filters: true });
    parts.cache.reset([["r0"]], [0]);
    const waiting = parts.cache.storedRowFor(250);
    await happen(parts);
    await expect(waiting).resolves.toBe(null);
  });
});

describe("changes in place", () => {
  it("follows a deleted and a duplicated row without filters, and tells its owner of every change", () => {
    const { cache, changed } = setup();
    cache.reset([["r0"], ["r1"], ["r2"], ["r3"]], null);
    cache.rowDeleted(1, 1);
    expect(shown(cache, 0, 3)).toBe("0:r0@0 1:r2@1 2:r3@2 3:-@3");
    cache.rowDuplicated(0, 0);
    expect(shown(cache, 0, 3)).toBe("0:r0@0 1:r0@1 2:r2@2 3:r3@3");
    cache.patchCell(2, 0, "new");
    cache.patchCell(40, 0, "not cached");
    cache.setRow(4, [""]);
    cache.changeEveryRow((cells) => [...cells, "+"]);
    expect(shown(cache, 2, 5)).toBe("2:new@2 3:r3@3 4:@4 5:-@5");
    expect(cache.cells(4)).toEqual(["", "+"]);
    expect(cache.cells(40)).toBeUndefined();
    // the reset, both shifts, the patch of a cached row, the new row and the column
    expect(changed).toHaveBeenCalledTimes(6);
  });
});
