import { describe, expect, it } from "vitest";
import {
  boundsOf,
  deactivate,
  hasSelection,
  initialSelection,
  moveCursor,
  navigationTarget,
  selectAll,
  selectOver,
  selectRows,
  selectStart,
  statsScope,
} from "./selection.js";

const at = (row, col) => moveCursor(initialSelection(), row, col);
const range = (anchorRow, anchorCol, cursorRow, cursorCol) =>
  moveCursor(at(anchorRow, anchorCol), cursorRow, cursorCol, true);

describe("navigationTarget in a view of 10 rows and 4 columns", () => {
  it.each([
    // from, step → target
    ["Tab on the last cell of the last row wraps the column, clamps the row", [9, 3], { dr: 0, dc: 1, wrap: true }, [9, 0]],
    ["Shift+Tab on the first cell wraps to the last column of row 0", [0, 0], { dr: 0, dc: -1, wrap: true }, [0, 3]],
    ["Tab at a row's end goes to the next row", [4, 3], { dr: 0, dc: 1, wrap: true }, [5, 0]],
    ["Shift+Tab at a row's start goes to the previous row's end", [4, 0], { dr: 0, dc: -1, wrap: true }, [3, 3]],
    ["ArrowUp at the top stays", [0, 2], { dr: -1, dc: 0 }, [0, 2]],
    ["ArrowDown at the bottom stays", [9, 2], { dr: 1, dc: 0 }, [9, 2]],
    ["ArrowLeft at the left edge stays", [3, 0], { dr: 0, dc: -1 }, [3, 0]],
    ["ArrowRight at the right edge does not wrap", [3, 3], { dr: 0, dc: 1 }, [3, 3]],
  ])("%s", (_, [row, col], step, [toRow, toCol]) => {
    expect(navigationTarget(at(row, col), step, 10, 4)).toEqual({ row: toRow, col: toCol });
  });

  it("an empty view gives row 0", () => {
    expect(navigationTarget(at(0, 1), { dr: 1, dc: 0 }, 0, 4)).toEqual({ row: 0, col: 1 });
  });
});

describe("mouse selection", () => {
  it("a press sets both corners, with Shift only the cursor; moving with the button held extends", () => {
    let selection = selectStart(deactivate(at(2, 2)), { row: 5, col: 1, shift: false });
    expect(selection).toMatchObject({ anchorRow: 5, anchorCol: 1, cursorRow: 5, cursorCol: 1, active: true, dragSelecting: true });
    selection = selectOver(selection, { row: 7, col: 3, buttons: 1 });
    expect(boundsOf(selection)).toEqual({ minRow: 5, maxRow: 7, minCol: 1, maxCol: 3, hasRange: true });
    expect(selectStart(at(2, 2), { row: 5, col: 1, shift: true })).toMatchObject({ anchorRow: 2, anchorCol: 2, cursorRow: 5 });
  });

  it("entering a cell without the primary button ends the drag and changes nothing else", () => {
    const dragging = selectStart(at(0, 0), { row: 1, col: 1, shift: false });
    const ended = selectOver(dragging, { row: 4, col: 4, buttons: 2 });
    expect(ended).toEqual({ ...dragging, dragSelecting: false });
    expect(selectOver(ended, { row: 6, col: 0, buttons: 1 })).toBe(ended);
  });
});

describe("whole selections", () => {
  it("Shift+Space spans the selected rows across every column", () => {
    expect(boundsOf(selectRows(range(6, 2, 3, 1), 5))).toEqual({ minRow: 3, maxRow: 6, minCol: 0, maxCol: 4, hasRange: true });
    expect(selectRows(range(6, 2, 3, 1), 5)).toMatchObject({ anchorRow: 3, cursorRow: 6, cursorCol: 4 });
  });

  it.each([
    [10, 4, { anchorRow: 0, anchorCol: 0, cursorRow: 9, cursorCol: 3, active: true }],
    [0, 4, { anchorRow: 2, cursorRow: 2, active: false }],
    [10, 0, { anchorRow: 2, cursorRow: 2, active: false }],
  ])("selectAll of %i rows and %i columns", (rows, cols, expected) => {
    expect(selectAll(deactivate(at(2, 2)), rows, cols)).toMatchObject(expected);
  });
});

describe("questions about the selection", () => {
  it.each([
    ["a cell of an inactive selection", deactivate(at(3, 1)), 10, 4, false, { col: 1 }],
    ["a single active cell", at(3, 1), 10, 4, true, { col: 1 }],
    ["rows 2..5, cursor in column 2", range(5, 0, 2, 2), 10, 4, true, { col: 2, startRow: 2, endRow: 5 }],
    ["one row over three columns", range(3, 0, 3, 2), 10, 4, true, { col: 2 }],
    ["an empty view", at(0, 0), 0, 4, false, null],
    ["no columns", at(0, 0), 10, 0, false, null],
  ])("%s", (_, selection, rows, cols, selected, scope) => {
    expect(hasSelection(selection, rows, cols)).toBe(selected);
    expect(statsScope(selection, rows, cols)).toEqual(scope);
  });
});
