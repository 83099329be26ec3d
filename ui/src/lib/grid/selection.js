// The grid's selection: a fixed corner (the anchor) and a moving one (the cursor), in view
// rows and columns. Every step takes a selection and gives a new one.

/** @typedef {{anchorRow: number, anchorCol: number, cursorRow: number, cursorCol: number, active: boolean, dragSelecting: boolean}} Selection */

/** @returns {Selection} */
export function initialSelection() {
  return { anchorRow: 0, anchorCol: 0, cursorRow: 0, cursorCol: 0, active: true, dragSelecting: false };
}

export function boundsOf(selection) {
  const minRow = Math.min(selection.anchorRow, selection.cursorRow);
  const maxRow = Math.max(selection.anchorRow, selection.cursorRow);
  const minCol = Math.min(selection.anchorCol, selection.cursorCol);
  const maxCol = Math.max(selection.anchorCol, selection.cursorCol);
  return { minRow, maxRow, minCol, maxCol, hasRange: minRow !== maxRow || minCol !== maxCol };
}

/** Moves the cursor (and, unless extending, the anchor) and activates the selection. */
export function moveCursor(selection, row, col, extend = false) {
  const anchor = extend ? {} : { anchorRow: row, anchorCol: col };
  return { ...selection, ...anchor, cursorRow: row, cursorCol: col, active: true };
}

export function deactivate(selection) {
  return { ...selection, anchorRow: selection.cursorRow, anchorCol: selection.cursorCol, active: false };
}

/** An edit starts: the selection shrinks to the cursor. */
export function collapse(selection) {
  return { ...selection, anchorRow: selection.cursorRow, anchorCol: selection.cursorCol, active: true };
}

/** The primary button went down on a cell. */
export function selectStart(selection, { row, col, shift }) {
  const anchor = shift ? {} : { anchorRow: row, anchorCol: col };
  return { ...selection, ...anchor, cursorRow: row, cursorCol: col, active: true, dragSelecting: true };
}

/** The pointer entered a cell; only a drag with the primary button held extends the selection. */
export function selectOver(selection, { row, col, buttons }) {
  if (!selection.dragSelecting) return selection;
  if ((buttons & 1) === 0) return { ...selection, dragSelecting: false };
  return { ...selection, cursorRow: row, cursorCol: col };
}

function clampIndex(value, count) {
  return Math.max(0, Math.min(value, count - 1));
}

/** Where a keyboard step from the cursor lands; Tab's step wraps to the next or previous row. */
export function navigationTarget(selection, { dr, dc, wrap }, viewCount, columnCount) {
  let row = selection.cursorRow + dr;
  let col = selection.cursorCol + dc;
  if (wrap) {
    if (col >= columnCount) {
      col = 0;
      row += 1;
    } else if (col < 0) {
      col = columnCount - 1;
      row -= 1;
    }
  }
  return { row: clampIndex(row, viewCount), col: clampIndex(col, columnCount) };
}

/** Shift+Space: the rows of the selection, across every column. */
export function selectRows(selection, columnCount) {
  if (columnCount === 0) return selection;
  const { minRow, maxRow } = boundsOf(selection);
  return { ...selection, anchorRow: minRow, anchorCol: 0, cursorRow: maxRow, cursorCol: columnCount - 1, active: true };
}

export function selectAll(selection, viewCount, columnCount) {
  if (viewCount === 0 || columnCount === 0) return selection;
  return { ...selection, anchorRow: 0, anchorCol: 0, cursorRow: viewCount - 1, cursorCol: columnCount - 1, active: true };
}

export function hasSelection(selection, viewCount, columnCount) {
  return selection.active && viewCount > 0 && columnCount > 0;
}

/** What the column statistics cover: the cursor's column, within the selected rows when they are several. */
export function statsScope(selection, viewCount, columnCount) {
  if (viewCount === 0 || columnCount === 0) return null;
  const { minRow, maxRow } = boundsOf(selection);
  if (selection.active && minRow !== maxRow) return { col: selection.cursorCol, startRow: minRow, endRow: maxRow };
  return { col: selection.cursorCol };
}

/** The arguments of a range command: the selection's bounds, inclusive. */
export function rangeArguments(selection) {
  const { minRow, maxRow, minCol, maxCol } = boundsOf(selection);
  return { startRow: minRow, endRow: maxRow, startCol: minCol, endCol: maxCol };
}
