// Which columns the grid draws for a horizontal scroll position, as the rows are drawn
// only around the visible ones: the columns' left edges as prefix sums of their widths,
// the range in view plus a margin, the pinned columns (the cursor's, so that the focused
// cell and an open editor stay in the page), and the gaps that stand for the rest.
//
// Positions are in the columns' own coordinates: 0 is the first column's left edge, just
// right of the row-number column.

import { COLUMN_OVERSCAN, DEFAULT_COLUMN_WIDTH, ROW_NUMBER_WIDTH } from "./constants.js";

/** starts[c] is the left edge of column c; starts[count] is the width of all columns. */
export function columnStarts(widths, count) {
  const starts = new Float64Array(count + 1);
  for (let col = 0; col < count; col++) starts[col + 1] = starts[col] + (widths[col] ?? DEFAULT_COLUMN_WIDTH);
  return starts;
}

/** The first index in 0..count for which `isPast` holds, `isPast` false then true along the indices. */
function firstPast(count, isPast) {
  let low = 0;
  let high = count;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (isPast(middle)) high = middle;
    else low = middle + 1;
  }
  return low;
}

/** The column under x, clamped to the columns (0 when there are none). */
export function columnAt(starts, x) {
  const count = starts.length - 1;
  return Math.max(0, Math.min(count - 1, firstPast(count, (col) => starts[col + 1] > x)));
}

/**
 * The columns first..end − 1 that a scroller at `scrollLeft`, `viewportWidth` wide, shows
 * (the row-number column covers its left edge), with `overscan` more on each side.
 */
export function columnRange(starts, scrollLeft, viewportWidth, overscan = COLUMN_OVERSCAN) {
  const count = starts.length - 1;
  if (count <= 0) return { first: 0, end: 0 };
  const shown = Math.max(0, viewportWidth - ROW_NUMBER_WIDTH);
  const first = Math.max(0, columnAt(starts, scrollLeft) - overscan);
  const end = Math.min(count, columnAt(starts, scrollLeft + shown) + 1 + overscan);
  return { first, end };
}

/**
 * What the grid draws across, in order: {key, col} for a drawn column and {key, gap} (px)
 * for a run of columns not drawn. `pinned` columns are drawn wherever they are.
 */
export function columnItems(starts, first, end, pinned = []) {
  const count = starts.length - 1;
  const extra = pinned.filter((col) => Number.isInteger(col) && col >= 0 && col < count && (col < first || col >= end));
  const drawn = [...new Set(extra)].filter((col) => col < first);
  for (let col = first; col < end; col++) drawn.push(col);
  drawn.push(...new Set(extra.filter((col) => col >= end)));
  drawn.sort((a, b) => a - b);
  const items = [];
  let next = 0;
  for (const col of drawn) {
    if (col > next) items.push({ key: next === 0 ? "gap-lead" : `gap-${col}`, gap: starts[col] - starts[next] });
    items.push({ key: col, col });
    next = col + 1;
  }
  if (next < count) items.push({ key: "gap-trail", gap: starts[count] - starts[next] });
  return items;
}

/**
 * The box of column `col` in window coordinates from the drawn header cells' boxes
 * (`drawn`, in column order, not empty): a drawn column's own; one that is not drawn
 * placed by the widths from the nearest drawn column on its left, or on its right.
 */
export function columnBox(col, starts, drawn) {
  const index = firstPast(drawn.length, (at) => drawn[at].col > col) - 1;
  const width = starts[col + 1] - starts[col];
  if (index >= 0 && drawn[index].col === col) return drawn[index];
  if (index >= 0) {
    const near = drawn[index];
    return { col, left: near.left + near.width + (starts[col] - starts[near.col + 1]), width };
  }
  const near = drawn[0];
  return { col, left: near.left - (starts[near.col] - starts[col]), width };
}

/**
 * The insertion point for a column dragged to x: the first column whose middle lies to
 * the right of x, or the column count.
 * @param {(col: number) => {left: number, width: number}} boxOf each column's box, left to right
 */
export function dropIndexAt(x, count, boxOf) {
  return firstPast(count, (col) => {
    const box = boxOf(col);
    return box.left + box.width / 2 > x;
  });
}
