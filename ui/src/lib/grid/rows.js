// Which view rows the grid draws for a scroll position, which chunks it still has to
// fetch, and how a view taller than a browser can lay out is mapped onto the scroller.
//
// Two scroll positions are kept apart: the scroller's own (`scrollTop`, real px of the
// laid-out body) and the position in the view (`scrollOffset`, view row × row height).
// They are equal unless the view is taller than the safe body height.

import { CHUNK_SIZE, MAPPING_EDGE, OVERSCAN, ROW_HEIGHT, safeBodyHeight } from "./constants.js";

/** The number of view rows: the filtered view's length while a filter is active. */
export function viewCountOf(totalRows, filteredTotal) {
  return filteredTotal ?? totalRows;
}

export function chunkStartOf(row) {
  return Math.floor(row / CHUNK_SIZE) * CHUNK_SIZE;
}

/**
 * The mapping between the scroller's position and the position in the view. Up to the
 * safe height it is the identity. Above it the body is laid out `safeHeight` tall; the
 * first and the last MAPPING_EDGE px plus a viewport scroll one to one (so the rows drawn
 * around the visible ones always fit inside the body) and the stretch between them is
 * spread evenly over the rest of the view.
 */
export function createScrollMap(viewCount, viewportHeight, safeHeight = safeBodyHeight()) {
  const virtualHeight = viewCount * ROW_HEIGHT;
  if (virtualHeight <= safeHeight) {
    const same = (position) => position;
    return { mapped: false, bodyHeight: virtualHeight, toVirtual: same, toReal: same };
  }
  const bodyHeight = safeHeight;
  const excess = virtualHeight - bodyHeight;
  const bottomStart = Math.max(MAPPING_EDGE + 1, bodyHeight - viewportHeight - MAPPING_EDGE);
  const stretch = bottomStart - MAPPING_EDGE;
  return {
    mapped: true,
    bodyHeight,
    toVirtual(real) {
      if (real <= MAPPING_EDGE) return real;
      if (real >= bottomStart) return real + excess;
      return real + (excess * (real - MAPPING_EDGE)) / stretch;
    },
    toReal(virtual) {
      if (virtual <= MAPPING_EDGE) return virtual;
      if (virtual >= bottomStart + excess) return virtual - excess;
      return (virtual * stretch + excess * MAPPING_EDGE) / (stretch + excess);
    },
  };
}

/**
 * The rows to draw and the spacers around them.
 * @param {{scrollOffset: number, scrollTop: number, viewportHeight: number, viewCount: number, bodyHeight: number}} at
 *   `bodyHeight` is the laid-out height of all rows (the scroll map's); `scrollTop` matters
 *   only where it differs from `scrollOffset` (a mapped view).
 * @returns {{firstRow: number, renderEnd: number, topSpacer: number, bottomSpacer: number}}
 *   rows firstRow..renderEnd − 1 are drawn.
 */
export function layoutWindow({ scrollOffset, scrollTop, viewportHeight, viewCount, bodyHeight }) {
  const renderCount = Math.ceil(viewportHeight / ROW_HEIGHT) + 2 * OVERSCAN;
  // A view that shrank under a deep scroll position starts its rows at its end, so the
  // body shrinks with it and the scroller comes back to rows that exist.
  const firstRow = Math.min(viewCount, Math.max(0, Math.floor(scrollOffset / ROW_HEIGHT) - OVERSCAN));
  const renderEnd = Math.min(viewCount, firstRow + renderCount);
  const shift = scrollOffset - scrollTop;
  const topSpacer = Math.max(0, firstRow * ROW_HEIGHT - shift);
  const bottomSpacer = Math.max(0, bodyHeight - topSpacer - (renderEnd - firstRow) * ROW_HEIGHT);
  return { firstRow, renderEnd, topSpacer, bottomSpacer };
}

/** Chunk starts, in row order, of the rows firstRow..renderEnd − 1 that are neither cached nor on their way. */
export function missingChunks(firstRow, renderEnd, isCached, isLoading) {
  const starts = [];
  for (let row = firstRow; row < renderEnd; row++) {
    if (isCached(row)) continue;
    const start = chunkStartOf(row);
    if (!isLoading(start) && starts[starts.length - 1] !== start) starts.push(start);
  }
  return starts;
}

/**
 * The view position that brings a row into view, or null when it is in view already.
 * `bodyViewport` is the height that shows body rows (the scroller's less its sticky header).
 */
export function rowScrollTarget(row, scrollOffset, bodyViewport) {
  const top = row * ROW_HEIGHT;
  const bottom = top + ROW_HEIGHT;
  if (top < scrollOffset) return top;
  if (bottom > scrollOffset + bodyViewport) return bottom - bodyViewport;
  return null;
}
