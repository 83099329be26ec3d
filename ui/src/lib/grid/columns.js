// Column widths, where a dragged column lands, and how column indices follow a move or a
// deletion.

import {
  AUTO_WIDTH_MAX,
  AUTO_WIDTH_MIN,
  AUTO_WIDTH_PADDING,
  DEFAULT_COLUMN_WIDTH,
  HEADER_FONT,
  MEASURE_PREFIX,
  RESIZE_MIN_WIDTH,
  ROW_NUMBER_WIDTH,
} from "./constants.js";

const clampedWidth = (measured) =>
  Math.min(AUTO_WIDTH_MAX, Math.max(AUTO_WIDTH_MIN, Math.ceil(measured) + AUTO_WIDTH_PADDING));

/**
 * The auto width of a header text from its measured width in px; a measure that gives
 * null (no drawing context) gives the default width. A long text is measured by its start
 * first: when that alone reaches the widest auto width the rest cannot change it, so a
 * header of megabytes costs no more than one of a few words.
 */
export function autoWidth(text, measure) {
  const whole = text ?? "";
  if (whole.length > MEASURE_PREFIX) {
    const start = measure(whole.slice(0, MEASURE_PREFIX));
    if (start == null) return DEFAULT_COLUMN_WIDTH;
    if (clampedWidth(start) === AUTO_WIDTH_MAX) return AUTO_WIDTH_MAX;
  }
  const measured = measure(whole);
  if (measured == null) return DEFAULT_COLUMN_WIDTH;
  return clampedWidth(measured);
}

let measuringContext;

/** Measures with the header font on one drawing context, made on first use; null without one. */
export function measureHeaderText(text) {
  if (measuringContext === undefined) {
    try {
      measuringContext = globalThis.document?.createElement("canvas").getContext("2d") ?? null;
    } catch {
      measuringContext = null;
    }
    if (measuringContext) measuringContext.font = HEADER_FONT;
  }
  return measuringContext ? measuringContext.measureText(text).width : null;
}

/** One width per header: the known widths kept by index, the auto width for new columns. */
export function reconcileWidths(widths, headers, widthOf) {
  return headers.map((header, index) => (index < widths.length ? widths[index] : widthOf(header)));
}

export const widthAt = (widths, col) => widths[col] ?? DEFAULT_COLUMN_WIDTH;

export const resizedWidth = (startWidth, startX, x) => Math.max(RESIZE_MIN_WIDTH, startWidth + (x - startX));

/** Dropping in front of the column itself or of its right neighbour leaves it where it is. */
export const dropMoves = (dragCol, dropIndex) =>
  dragCol != null && dropIndex != null && dropIndex !== dragCol && dropIndex !== dragCol + 1;

/** The index the dragged column has after the drop. */
export const dropTarget = (dragCol, dropIndex) => (dropIndex < dragCol ? dropIndex : dropIndex - 1);

/** Where column `col` is after the column at `from` moved to `to`. */
export function followMove(col, from, to) {
  if (col == null) return col;
  if (col === from) return to;
  if (from < to && col > from && col <= to) return col - 1;
  if (from > to && col >= to && col < from) return col + 1;
  return col;
}

/** Where column `col` is after column `deleted` went; null when it was the one. */
export function followDelete(col, deleted) {
  if (col == null || col === deleted) return null;
  return col > deleted ? col - 1 : col;
}

/**
 * The horizontal scroll position that brings a column into view, or null when it is in
 * view. The row-number column stays in place over the left edge.
 */
export function columnScrollTarget(col, widths, scrollLeft, clientWidth) {
  let left = ROW_NUMBER_WIDTH;
  for (let index = 0; index < col; index++) left += widthAt(widths, index);
  const right = left + widthAt(widths, col);
  if (left < scrollLeft + ROW_NUMBER_WIDTH) return left - ROW_NUMBER_WIDTH;
  if (right > scrollLeft + clientWidth) return right - clientWidth;
  return null;
}
