import { describe, expect, it } from "vitest";
import { safeBodyHeight } from "./constants.js";
import { createScrollMap, layoutWindow, missingChunks, rowScrollTarget } from "./rows.js";

const HEADER = 34; // the sticky header row above the body
const FOOTER = 30; // the "+ Add row" row below it

function windowAt(scrollOffset, viewCount, viewportHeight = 600) {
  const map = createScrollMap(viewCount, viewportHeight);
  return layoutWindow({
    scrollOffset,
    scrollTop: map.toReal(scrollOffset),
    viewportHeight,
    viewCount,
    bodyHeight: map.bodyHeight,
  });
}

describe("layoutWindow within the safe height", () => {
  it.each([
    // scroll offset, view rows → first row, end, top spacer, bottom spacer
    [140_000, 10_000, 4_992, 5_030, 139_776, (10_000 - 5_030) * 28],
    [0, 10_000, 0, 38, 0, (10_000 - 38) * 28],
    [8 * 28 - 1, 10_000, 0, 38, 0, (10_000 - 38) * 28],
    [9 * 28, 10_000, 1, 39, 28, (10_000 - 39) * 28],
    [0, 20, 0, 20, 0, 0],
    [0, 0, 0, 0, 0, 0],
    // the view shrank under a deep position: nothing drawn, the body ends at the view's end
    [140_000, 10, 10, 10, 280, 0],
  ])("offset %i of %i rows", (offset, count, firstRow, renderEnd, topSpacer, bottomSpacer) => {
    expect(windowAt(offset, count)).toEqual({ firstRow, renderEnd, topSpacer, bottomSpacer });
  });

  it("draws ceil(viewport / 28) + 16 rows", () => {
    expect(windowAt(28_000, 10_000, 1_000).renderEnd - windowAt(28_000, 10_000, 1_000).firstRow).toBe(36 + 16);
  });
});

describe("missingChunks", () => {
  it("asks once for each chunk of the window that is neither cached nor loading", () => {
    // rows 4,992..5,029 with nothing cached: chunks 4,900 and 5,000, once each
    expect(missingChunks(4_992, 5_030, () => false, () => false)).toEqual([4_900, 5_000]);
    expect(missingChunks(4_992, 5_030, () => false, (start) => start === 4_900)).toEqual([5_000]);
    // the first 50 rows of chunk 0 cached: rows 50.. still need chunk 0
    expect(missingChunks(30, 68, (row) => row < 50, () => false)).toEqual([0]);
    expect(missingChunks(0, 38, (row) => row < 50, () => false)).toEqual([]);
  });
});

describe("rowScrollTarget", () => {
  it.each([
    // row, scroll offset, body viewport → target
    [10, 0, 566, null],
    [20, 0, 566, 21 * 28 - 566],
    [5, 280, 566, 140],
    [10, 280, 566, null],
  ])("row %i at %i", (row, offset, viewport, target) => {
    expect(rowScrollTarget(row, offset, viewport)).toBe(target);
  });
});

describe("scroll map above the safe height", () => {
  const viewportHeight = 640;
  const bodyViewport = viewportHeight - HEADER;

  it("is the identity up to the safe height and maps beyond it", () => {
    const safe = safeBodyHeight();
    const rows = Math.floor(safe / 28);
    expect(createScrollMap(rows, viewportHeight).mapped).toBe(false);
    expect(createScrollMap(rows, viewportHeight).bodyHeight).toBe(rows * 28);
    const above = createScrollMap(rows + 1, viewportHeight);
    expect(above.mapped).toBe(true);
    expect(above.bodyHeight).toBe(safe);
  });

  it.each([
    [1, 5_333_333],
    [2, 2_666_666],
    [0.5, 5_333_333],
    [undefined, 5_333_333],
  ])("keeps the body below 2^24 device px at zoom 3 on a display of pixel ratio %s", (ratio, height) => {
    expect(safeBodyHeight(ratio)).toBe(height);
    expect(height * 3 * Math.max(1, ratio ?? 1)).toBeLessThan(2 ** 24);
  });

  it.each([1_200_000, 10_000_000, 100_000_000])(
    "%i rows: the drawn rows fill the viewport at every scroller position and the body keeps its height",
    (viewCount) => {
      const map = createScrollMap(viewCount, viewportHeight);
      const maxScroll = HEADER + map.bodyHeight + FOOTER - viewportHeight;
      // dense at both ends, where the mapping changes pace, and spread over the middle
      const positions = [];
      for (let at = 0; at < 3_000; at += 7) positions.push(at);
      for (let step = 0; step < 4_000; step++) positions.push(Math.round((maxScroll * step) / 4_000 + (step % 7) * 3));
      for (let at = maxScroll - 3_000; at <= maxScroll; at += 7) positions.push(at);
      positions.push(maxScroll);
      positions.sort((a, b) => a - b);
      let previous = -1;
      for (const scrollTop of positions) {
        const scrollOffset = map.toVirtual(scrollTop);
        expect(scrollOffset).toBeGreaterThanOrEqual(previous);
        previous = scrollOffset;
        const window = layoutWindow({ scrollOffset, scrollTop, viewportHeight, viewCount, bodyHeight: map.bodyHeight });
        const drawnHeight = (window.renderEnd - window.firstRow) * 28;
        // no spacer had to be cut to zero: the rows sit exactly where the mapping puts them
        expect(window.firstRow * 28 - (scrollOffset - scrollTop)).toBe(window.topSpacer);
        expect(window.topSpacer + drawnHeight + window.bottomSpacer).toBe(map.bodyHeight);
        // the drawn rows cover the visible part of the body
        expect(window.topSpacer).toBeLessThanOrEqual(scrollTop);
        expect(window.topSpacer + drawnHeight).toBeGreaterThanOrEqual(Math.min(scrollTop + bodyViewport, map.bodyHeight));
      }
      // the last position shows the last row at the bottom of the body
      const end = windowAt(map.toVirtual(maxScroll), viewCount, viewportHeight);
      expect(end.renderEnd).toBe(viewCount);
    },
  );

  it.each([0, 1, 500_000, 4_999_999, 9_999_990, 9_999_999])(
    "10,000,000 rows: bringing row %i into view lands within the scroller and draws it",
    (row) => {
      const viewCount = 10_000_000;
      const map = createScrollMap(viewCount, viewportHeight);
      const maxScroll = HEADER + map.bodyHeight + FOOTER - viewportHeight;
      const target = rowScrollTarget(row, 0, bodyViewport) ?? 0;
      const scrollTop = Math.round(map.toReal(target));
      expect(scrollTop).toBeGreaterThanOrEqual(0);
      expect(scrollTop).toBeLessThanOrEqual(maxScroll);
      const window = layoutWindow({ scrollOffset: target, scrollTop, viewportHeight, viewCount, bodyHeight: map.bodyHeight });
      expect(row).toBeGreaterThanOrEqual(window.firstRow);
      expect(row).toBeLessThan(window.renderEnd);
      // on screen: below the sticky header and above the viewport's bottom
      const top = window.topSpacer + (row - window.firstRow) * 28 - scrollTop;
      expect(top).toBeGreaterThanOrEqual(0);
      expect(top + 28).toBeLessThanOrEqual(bodyViewport);
    },
  );

  it("toReal undoes toVirtual", () => {
    const map = createScrollMap(10_000_000, viewportHeight);
    for (const real of [0, 100, 1_024, 1_025, 2_500_000, 5_331_000, 5_332_500]) {
      expect(map.toReal(map.toVirtual(real))).toBeCloseTo(real, 6);
    }
  });
});
