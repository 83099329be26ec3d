import { afterEach, describe, expect, it, vi } from "vitest";
import { get, writable } from "svelte/store";
import { COLUMN_OVERSCAN, safeBodyHeight } from "./constants.js";
import { GridModel, MEASURED_AT_ONCE } from "./model.svelte.js";
import { CELL_TEXT_LIMIT, mayBeCut } from "../cellText.js";
import { deferred, settle } from "./promises.testing.js";

/** Rows first..first + count − 1 of a table whose cell (r, c) reads "r<r>c<c>". */
const rowsOf = (first, count, columns = 3, stored = (row) => row) =>
  Array.from({ length: count }, (_, k) => Array.from({ length: columns }, (_, c) => `r${stored(first + k)}c${c}`));

/**
 * A grid on a fake shell. `view` is the engine's filtered view (stored rows) or null;
 * `handlers` answer commands beyond fetch_rows.
 */
function setup({ headers = ["a", "b", "c"], totalRows = 10_000, view = null, handlers = {}, metrics = {}, measure = (text) => text.length * 7 } = {}) {
  const fileStore = writable({ filePath: "/t.csv", fileName: "t.csv", isDirty: false, headers, totalRows, filteredTotal: null });
  fileStore.markDirty = () => fileStore.update((file) => ({ ...file, isDirty: true }));
  const engine = { view };
  const calls = [];
  const answers = {
    fetch_rows: ({ start, count }) => {
      const length = engine.view ? engine.view.length : get(fileStore).totalRows;
      const from = Math.min(start, length);
      const to = Math.min(start + count, length);
      const indices = Array.from({ length: to - from }, (_, k) => (engine.view ? engine.view[from + k] : from + k));
      return { start: from, rows: indices.map((s) => rowsOf(s, 1, headers.length)[0]), indices };
    },
    ...handlers,
  };
  const invoke = vi.fn(async (command, args = {}) => {
    calls.push([command, args]);
    if (!answers[command]) throw new Error(`no answer for ${command}`);
    return answers[command](args);
  });
  const scroller = { top: 0, left: 0 };
  const gridView = {
    metrics: () => ({ clientHeight: 600, clientWidth: 800, scrollLeft: scroller.left, headerHeight: 34, maxScrollTop: 1e12, ...metrics }),
    setScrollTop: (top) => (scroller.top = Math.round(top)),
    setScrollLeft: (left) => (scroller.left = left),
    scrollToBottom: () => (scroller.top = 99_999),
    focusCell: vi.fn(),
    headerBox: (col) => ({ left: 44 + col * 120, bottom: 34 }),
    blurEditor: vi.fn(() => null),
    afterDraw: (step) => step(),
  };
  const events = { mutated: vi.fn(), deleted: vi.fn(), reordered: vi.fn(), error: vi.fn() };
  const clipboard = { text: "", read: vi.fn(async () => clipboard.text), write: vi.fn(async (text) => void (clipboard.text = text)) };
  const log = vi.fn();
  const model = new GridModel({ invoke, fileStore, view: gridView, clipboard, events, measure, log });
  const sent = (command) => calls.filter(([name]) => name === command).map(([, args]) => args);
  return { model, calls, sent, events, fileStore, clipboard, scroller, engine, log, view: gridView };
}

/** The drawn rows as "view:first cell@stored+1". */
const drawn = (model) => model.visibleRows.map((row) => `${row.view}:${row.cells[0]}@${row.stored + 1}`);

afterEach(() => {
  vi.useRealTimers();
});

describe("rows on demand", () => {
  it("fetches the window's chunks once each and draws their rows", async () => {
    const { model, sent } = setup();
    model.loadInitialRows(rowsOf(0, 50));
    model.scrolled(140_000, 600);
    model.fetchMissing();
    model.fetchMissing();
    expect(sent("fetch_rows")).toEqual([
      { start: 4_900, count: 100 },
      { start: 5_000, count: 100 },
    ]);
    await settle();
    model.fetchMissing();
    expect(sent("fetch_rows")).toHaveLength(2);
    expect(drawn(model)).toHaveLength(38);
    expect(drawn(model)[0]).toBe("4992:r4992c0@4993");
    expect(drawn(model).at(-1)).toBe("5029:r5029c0@5030");
  });

  it("shows a row not yet fetched as empty cells numbered by its view row, and asks again after a failure", async () => {
    const failing = deferred();
    const { model, sent } = setup({ handlers: { fetch_rows: () => failing.promise } });
    model.loadInitialRows(rowsOf(0, 50));
    model.scrolled(2_800, 600);
    model.fetchMissing();
    expect(model.visibleRows.find((row) => row.view === 120)).toEqual({ view: 120, stored: 120, cells: ["", "", ""] });
    failing.reject("gone");
    await settle();
    model.fetchMissing();
    expect(sent("fetch_rows").map((args) => args.start)).toEqual([0, 100, 0, 100]);
  });

  it("keeps the entries of rows that stay in the window, and renews a row whose cells changed", async () => {
    const { model } = setup({ handlers: { update_cell: () => null } });
    model.loadInitialRows(rowsOf(0, 50));
    const before = model.visibleRows;
    model.scrolled(28 * 9, 600);
    const after = model.visibleRows;
    expect(after[0].view).toBe(1);
    expect(after.slice(0, 36).every((entry, k) => entry === before[k + 1])).toBe(true);
    await model.commitCell({ row: 3, col: 0, value: "new" });
    expect(model.visibleRows[2]).not.toBe(after[2]);
    expect(model.visibleRows[3]).toBe(after[3]);
  });

  it("numbers filtered rows by their stored rows", () => {
    const { model } = setup();
    model.loadInitialRows(rowsOf(0, 50));
    model.activeFilters = new Map([[0, { op: "contains", value: "x" }]]);
    model.applyFilterState({
      filtered_total: 3,
      total_rows: 10_000,
      initial_rows: rowsOf(0, 3, 3, (k) => [2, 16, 41][k]),
      initial_indices: [2, 16, 41],
      filter_columns: [0],
    });
    expect(drawn(model)).toEqual(["0:r2c0@3", "1:r16c0@17", "2:r41c0@42"]);
    expect(model.viewCount).toBe(3);
  });
});

describe("a view taller than the safe height", () => {
  it("reaches the last of 10,000,000 rows with go to last row, and a wheel turn moves by its own distance", async () => {
    vi.useFakeTimers();
    const maxScrollTop = safeBodyHeight() + 64 - 600;
    const { model, scroller, view } = setup({ totalRows: 10_000_000, metrics: { maxScrollTop } });
    model.loadInitialRows(rowsOf(0, 50));
    model.scrolled(0, 600);
    model.goToLastRow();
    expect(scroller.top).toBeLessThanOrEqual(maxScrollTop);
    model.scrolled(scroller.top, 600);
    expect(model.renderEnd).toBe(10_000_000);
    model.fetchMissing();
    await vi.runAllTimersAsync();
    expect(drawn(model).at(-1)).toBe("9999999:r9999999c0@10000000");
    expect(view.focusCell).toHaveBeenLastCalledWith(9_999_999, 0);

    const before = model.scrollOffset;
    expect(model.wheel(-56)).toBe(true);
    model.scrolled(scroller.top, 600);
    expect(model.scrollOffset).toBe(before - 56);
    expect(model.firstRow).toBe(Math.floor((before - 56) / 28) - 8);
  });

  it("PageDown and PageUp move the cursor and the view by one page of rows, not by a share of the scroll bar", async () => {
    vi.useFakeTimers();
    const maxScrollTop = safeBodyHeight() + 64 - 600;
    const { model, scroller, view } = setup({ totalRows: 10_000_000, metrics: { maxScrollTop } });
    model.loadInitialRows(rowsOf(0, 50));
    model.scrolled(0, 600);
    model.selectCell(5_000_000, 1);
    model.scrolled(scroller.top, 600);
    const offset = model.scrollOffset;
    // 566 px of rows under the 34 px header: 20 rows a page
    model.navigate({ dr: 0, dc: 0, pages: 1 });
    model.scrolled(scroller.top, 600);
    expect(model.selection).toMatchObject({ cursorRow: 5_000_020, cursorCol: 1, anchorRow: 5_000_020 });
    expect(model.scrollOffset).toBe(offset + 20 * 28);
    await vi.runAllTimersAsync();
    expect(view.focusCell).toHaveBeenLastCalledWith(5_000_020, 1);

    model.navigate({ dr: 0, dc: 0, pages: -1, extend: true });
    model.navigate({ dr: 0, dc: 0, pages: -1, extend: true });
    model.scrolled(scroller.top, 600);
    expect(model.selection).toMatchObject({ cursorRow: 4_999_980, anchorRow: 5_000_020 });
    expect(model.scrollOffset).toBe(offset - 20 * 28);
  });

  it("maps a position the grid did not set (the scroll bar dragged) proportionally", () => {
    const { model } = setup({ totalRows: 10_000_000 });
    model.loadInitialRows(rowsOf(0, 50));
    model.scrolled(Math.round(safeBodyHeight() / 2), 600);
    const middle = model.firstRow + 8;
    expect(middle).toBeGreaterThan(4_900_000);
    expect(middle).toBeLessThan(5_100_000);
    expect(setup().model.wheel(10)).toBe(false);
  });
});

describe("cell and header writes", () => {
  it("patches the cache, marks the file dirty and sends the stored row; a save waits for every write", async () => {
    const replies = [deferred(), deferred()];
    let next = 0;
    const { model, sent, events, fileStore } = setup({ handlers: { update_cell: () => replies[next++].promise } });
    model.loadInitialRows(rowsOf(0, 50));
    model.commitCell({ row: 3, col: 1, value: "x" });
    model.commitCell({ row: 4, col: 0, value: "" });
    expect(model.visibleRows[3].cells).toEqual(["r3c0", "x", "r3c2"]);
    expect(get(fileStore).isDirty).toBe(true);
    expect(sent("update_cell")).toEqual([
      { row: 3, col: 1, value: "x" },
      { row: 4, col: 0, value: "" },
    ]);
    let saved = false;
    model.flushWrites().then(() => (saved = true));
    replies[0].resolve(null);
    await settle();
    expect(saved).toBe(false);
    replies[1].reject("Row out of bounds");
    await settle();
    expect(saved).toBe(true);
    expect(events.mutated).toHaveBeenCalledTimes(1);
    await expect(model.flushWrites()).resolves.toBeUndefined();
  });

  it("commits an open cell editor before waiting and gives the cell its focus back", () => {
    vi.useFakeTimers();
    const { model, view } = setup();
    model.loadInitialRows(rowsOf(0, 50));
    model.moveCursor(2, 1);
    view.blurEditor.mockReturnValueOnce("cell");
    model.flushWrites();
    vi.advanceTimersByTime(16);
    expect(view.focusCell).toHaveBeenLastCalledWith(2, 1);
  });

  it("with filters, sends the index map's stored row and refreshes the view", async () => {
    const { model, sent } = setup({
      view: [7, 9],
      handlers: {
        update_cell: () => null,
        get_filter_state: () => ({ filtered_total: 1, total_rows: 10, initial_rows: rowsOf(9, 1), initial_indices: [9], filter_columns: [0] }),
      },
    });
    model.loadInitialRows(rowsOf(0, 10));
    model.activeFilters = new Map([[0, { op: "equals", value: "x" }]]);
    model.applyFilterState({ filtered_total: 2, total_rows: 10, initial_rows: rowsOf(7, 2, 3, (k) => [7, 9][k]), initial_indices: [7, 9], filter_columns: [0] });
    await model.commitCell({ row: 0, col: 0, value: "y" });
    expect(sent("update_cell")).toEqual([{ row: 7, col: 0, value: "y" }]);
    expect(sent("get_filter_state")).toHaveLength(1);
    expect(drawn(model)).toEqual(["0:r9c0@10"]);
  });

  it("with filters, a row whose index has not arrived waits for its chunk; after a reset nothing is sent", async () => {
    const filtered = Array.from({ length: 500 }, (_, k) => 2 * k);
    const { model, sent } = setup({ view: filtered, handlers: { update_cell: () => null, delete_row: () => 9_999 } });
    model.activeFilters = new Map([[0, { op: "contains", value: "" }]]);
    model.applyFilterState({ filtered_total: 500, total_rows: 10_000, initial_rows: rowsOf(0, 50), initial_indices: filtered.slice(0, 50), filter_columns: [0] });
    let saved = false;
    model.flushWrites().then(() => (saved = true));
    const commit = model.commitCell({ row: 250, col: 0, value: "v" });
    const flushed = model.flushWrites().then(() => (saved = true));
    expect(sent("update_cell")).toEqual([]);
    expect(sent("fetch_rows")).toEqual([{ start: 200, count: 100 }]);
    await commit;
    await flushed;
    expect(saved).toBe(true);
    expect(sent("update_cell")).toEqual([{ row: 500, col: 0, value: "v" }]);

    // a reset while the chunk is on its way: the view row may stand for another row now
    const deleting = model.deleteRow(420);
    model.applyFilterState({ filtered_total: 500, total_rows: 10_000, initial_rows: rowsOf(0, 50), initial_indices: filtered.slice(0, 50), filter_columns: [0] });
    await deleting;
    expect(sent("delete_row")).toEqual([]);
  });

  it("a commit from a cell that left the window is sent, unless the rows were replaced since its edit began", async () => {
    const { model, sent } = setup({ handlers: { update_cell: () => null } });
    model.loadInitialRows(rowsOf(0, 50));
    model.collapse();
    await model.commitCell({ row: 2, col: 1, value: "kept" }, { leaving: true });
    model.collapse();
    model.loadInitialRows(rowsOf(0, 10));
    await model.commitCell({ row: 40, col: 1, value: "old document" }, { leaving: true });
    expect(sent("update_cell")).toEqual([{ row: 2, col: 1, value: "kept" }]);
  });

  it("renames a header only once the engine answered", async () => {
    const reply = deferred();
    const { model, fileStore, events } = setup({ handlers: { update_header: () => reply.promise } });
    model.renameHeader({ col: 1, value: "Price" });
    expect(get(fileStore).headers).toEqual(["a", "b", "c"]);
    reply.resolve(null);
    await settle();
    expect(get(fileStore)).toMatchObject({ headers: ["a", "Price", "c"], isDirty: true });
    expect(events.mutated).toHaveBeenCalledTimes(1);
  });
});

describe("long cells", () => {
  it("sends a long commit whole, keeps its prefix and fetches it whole again for the editor", async () => {
    const engine = new Map();
    const { model, sent } = setup({
      handlers: {
        update_cell: ({ row, col, value }) => void engine.set(`${row}-${col}`, value),
        fetch_rows: ({ start, colStart }) => ({ start, rows: [[engine.get(`${start}-${colStart}`)]], indices: [start], cut_cells: [] }),
      },
    });
    model.loadInitialRows(rowsOf(0, 50));
    const long = "a".repeat(600_000) + "Z";
    await model.commitCell({ row: 3, col: 1, value: long });
    expect(sent("update_cell")).toEqual([{ row: 3, col: 1, value: long }]);
    const drawnText = model.visibleRows[3].cells[1];
    expect(drawnText.length).toBe(CELL_TEXT_LIMIT);
    expect(mayBeCut(drawnText)).toBe(true);
    expect(await model.wholeCellText(3, 1)).toBe(long);
    expect(sent("fetch_rows").at(-1)).toEqual({ start: 3, count: 1, colStart: 1, colCount: 1, cellLimit: null });
  });

  it("measures a header of megabytes by its drawn prefix", () => {
    const measure = vi.fn((text) => text.length * 7);
    const { model } = setup({ headers: ["y".repeat(5_000_000), "b"], measure });
    model.loadInitialRows([["", ""]]);
    expect(model.columnWidths).toEqual([320, 111]);
    expect(Math.max(...measure.mock.calls.map(([text]) => text.length))).toBeLessThanOrEqual(CELL_TEXT_LIMIT);
  });

  it("measures the first headers of a very wide file at once, the rest a task after each drawn frame", () => {
    vi.useFakeTimers();
    const count = MEASURED_AT_ONCE * 2 + 10;
    const headers = Array.from({ length: count }, (_, col) => `h${col}`);
    const measure = vi.fn((text) => text.length * 7);
    const { model, view } = setup({ headers, measure });
    const frames = [];
    view.afterDraw = (step) => frames.push(step);
    model.loadInitialRows([headers.map(() => "")]);
    const widthOf = (col) => Math.ceil(headers[col].length * 7) + 104;
    expect(model.columnWidths[MEASURED_AT_ONCE - 1]).toBe(widthOf(MEASURED_AT_ONCE - 1));
    expect(model.columnWidths[MEASURED_AT_ONCE]).toBeUndefined();
    expect(model.columnStarts[count]).toBeGreaterThan(0);
    // A column resized before it is measured keeps its width.
    const resized = MEASURED_AT_ONCE + 5;
    model.resizeColumn({ col: resized, width: 55 });
    measure.mockClear();
    vi.runAllTimers();
    expect(measure).not.toHaveBeenCalled();
    frames.shift()();
    vi.runAllTimers();
    expect(measure).toHaveBeenCalledTimes(MEASURED_AT_ONCE);
    // the next piece waits for the next frame
    expect(frames).toHaveLength(1);
    while (frames.length > 0) {
      frames.shift()();
      vi.runAllTimers();
    }
    expect(measure).toHaveBeenCalledTimes(count - MEASURED_AT_ONCE - 1);
    expect(model.columnWidths).toEqual(headers.map((_, col) => (col === resized ? 55 : widthOf(col))));
  });

  it("refuses a row that has gone instead of opening the editor on another text", async () => {
    const { model } = setup({ totalRows: 5 });
    model.loadInitialRows(rowsOf(0, 5));
    await expect(model.wholeCellText(9, 0)).rejects.toThrow("no longer");
  });
});

describe("rows added, deleted and duplicated", () => {
  it("deletes a row in place without filters and announces it by its stored number", async () => {
    const { model, sent, events, fileStore } = setup({ totalRows: 100, handlers: { delete_row: () => 99 } });
    model.loadInitialRows(rowsOf(0, 50));
    await model.deleteRow(5);
    expect(sent("delete_row")).toEqual([{ row: 5 }]);
    expect(drawn(model).slice(4, 6)).toEqual(["4:r4c0@5", "5:r6c0@6"]);
    expect(get(fileStore)).toMatchObject({ totalRows: 99, isDirty: true });
    expect(model.selection.active).toBe(false);
    expect(events.deleted).toHaveBeenCalledWith("Row 6 deleted");
  });

  it("leaves the cache alone and announces nothing when the engine kept the only row", async () => {
    const { model, events, fileStore } = setup({ totalRows: 1, handlers: { delete_row: () => 1 } });
    model.loadInitialRows(rowsOf(0, 1));
    await model.deleteRow(0);
    expect(drawn(model)).toEqual(["0:r0c0@1"]);
    expect(get(fileStore).isDirty).toBe(false);
    expect(events.deleted).not.toHaveBeenCalled();
    expect(model.selection.active).toBe(true);
  });

  it("with filters, deletes by the index map's stored row and refills from the filter state", async () => {
    const state = { filtered_total: 2, total_rows: 10, initial_rows: rowsOf(3, 2, 3, (k) => [3, 8][k]), initial_indices: [3, 8], filter_columns: [1] };
    const { model, sent, events } = setup({
      totalRows: 10,
      handlers: { delete_row: () => 9, get_filter_state: () => ({ ...state, filtered_total: 1, total_rows: 9, initial_rows: rowsOf(7, 1), initial_indices: [7] }) },
    });
    model.loadInitialRows(rowsOf(0, 10));
    model.activeFilters = new Map([[1, { op: "equals", value: "q" }]]);
    model.applyFilterState(state);
    await model.deleteRow(0);
    expect(sent("delete_row")).toEqual([{ row: 3 }]);
    expect(drawn(model)).toEqual(["0:r7c0@8"]);
    expect(events.deleted).toHaveBeenCalledWith("Row 4 deleted");
  });

  it("duplicates in place: later rows move down and the copy follows the original", async () => {
    const { model, sent, events, fileStore } = setup({ totalRows: 100, handlers: { duplicate_row: () => 101 } });
    model.loadInitialRows(rowsOf(0, 50));
    model.moveCursor(5, 2);
    await model.duplicateSelectedRow();
    expect(sent("duplicate_row")).toEqual([{ row: 5 }]);
    expect(drawn(model).slice(5, 8)).toEqual(["5:r5c0@6", "6:r5c0@7", "7:r6c0@8"]);
    expect(get(fileStore).totalRows).toBe(101);
    expect(events.mutated).toHaveBeenCalledTimes(1);
  });

  it("adds an empty row at the end and scrolls to the bottom", async () => {
    const { model, fileStore, scroller, view } = setup({ totalRows: 3, handlers: { add_row: () => 4 } });
    view.scrollToBottom = () => (scroller.top = 40);
    model.loadInitialRows(rowsOf(0, 3));
    await model.addRow();
    expect(drawn(model).at(-1)).toBe("3:@4");
    expect(get(fileStore)).toMatchObject({ totalRows: 4, isDirty: true });
    expect(model.scrollTop).toBe(scroller.top);
  });
});

describe("columns", () => {
  it("deleting a column before the sorted one moves the indicator left; with filters the rows are fetched again", async () => {
    const { model, events, fileStore } = setup({
      headers: ["a", "b", "c", "d"],
      handlers: {
        sort_column: () => ({ total_rows: 10_000, initial_rows: rowsOf(0, 50, 4) }),
        delete_column: () => ["a", "c", "d"],
        set_filter: () => ({ filtered_total: 3, total_rows: 10_000, initial_rows: rowsOf(0, 3, 4), initial_indices: [0, 1, 2], filter_columns: [0] }),
      },
    });
    model.loadInitialRows(rowsOf(0, 50, 4));
    await model.sort(2);
    model.moveCursor(0, 3);
    await model.applyFilter({ col: 0, op: "contains", value: "r" });
    await model.deleteColumn(1);
    expect(model.sortColumn).toBe(1);
    expect(model.selection).toMatchObject({ cursorCol: 2, active: false });
    expect(model.activeFilters.size).toBe(0);
    expect(get(fileStore)).toMatchObject({ headers: ["a", "c", "d"], filteredTotal: null });
    expect(model.columnWidths).toHaveLength(3);
    expect(model.visibleRows[0].cells).toEqual(["", "", ""]);
    expect(events.deleted).toHaveBeenCalledWith("Column 'b' deleted");
  });

  it("deleting the sorted column removes the indicator; an unchanged reply changes nothing", async () => {
    let reply = ["a", "c"];
    const { model, events } = setup({
      handlers: { sort_column: () => ({ total_rows: 10_000, initial_rows: rowsOf(0, 50) }), delete_column: () => reply },
    });
    model.loadInitialRows(rowsOf(0, 50));
    await model.sort(1);
    await model.deleteColumn(1);
    expect(model.sortColumn).toBe(null);
    expect(model.visibleRows[0].cells).toEqual(["r0c0", "r0c2"]);
    reply = ["only"];
    const single = setup({ headers: ["only"], handlers: { delete_column: () => reply } });
    single.model.loadInitialRows(rowsOf(0, 5, 1));
    await single.model.deleteColumn(0);
    expect(single.model.visibleRows[0].cells).toEqual(["r0c0"]);
    expect(single.events.deleted).not.toHaveBeenCalled();
    expect(events.deleted).toHaveBeenCalledTimes(1);
  });

  it.each([
    [4, [{ from: 1, to: 3 }]],
    [0, [{ from: 1, to: 0 }]],
    [1, []],
    [2, []],
    [null, []],
  ])("dragging column 1 to drop index %s sends %j", async (dropIndex, expected) => {
    const { model, sent } = setup({ headers: ["a", "b", "c", "d"], handlers: { reorder_column: () => ["a", "c", "d", "b"] } });
    model.dragStart(1);
    model.dragOver(dropIndex);
    await model.dragEnd(true);
    expect(sent("reorder_column")).toEqual(expected);
    expect(model.dragCol).toBe(null);
  });

  it("a move permutes widths and cached cells, the cursor and the sort follow, and the header flashes", async () => {
    vi.useFakeTimers();
    const { model, events } = setup({
      headers: ["a", "bb", "ccc", "dddd"],
      handlers: { reorder_column: () => ["a", "ccc", "dddd", "bb"], sort_column: () => ({ total_rows: 10_000, initial_rows: rowsOf(0, 50, 4) }) },
    });
    model.loadInitialRows(rowsOf(0, 50, 4));
    await model.sort(3);
    model.moveCursor(0, 2);
    await model.moveColumn(1, 3);
    expect(model.columnWidths).toEqual([104 + 7, 104 + 21, 104 + 28, 104 + 14]);
    expect(model.visibleRows[0].cells).toEqual(["r0c0", "r0c2", "r0c3", "r0c1"]);
    expect(model.selection.cursorCol).toBe(1);
    expect(model.sortColumn).toBe(2);
    expect(events.mutated.mock.invocationCallOrder.at(-1)).toBeLessThan(events.reordered.mock.invocationCallOrder.at(-1));
    expect([model.flashCol, model.flashPhase]).toEqual([3, "end"]);
    vi.advanceTimersByTime(400);
    expect([model.flashCol, model.flashPhase]).toEqual([null, null]);
  });

  it("adds a column: an empty cell in every cached row and the auto width of its name", async () => {
    const { model, fileStore } = setup({ handlers: { add_column: () => ["a", "b", "c", "Column D"] } });
    model.loadInitialRows(rowsOf(0, 50));
    await model.addColumn();
    expect(model.visibleRows[0].cells).toEqual(["r0c0", "r0c1", "r0c2", ""]);
    expect(model.columnWidths).toEqual([111, 111, 111, 104 + 56]);
    expect(get(fileStore).headers).toHaveLength(4);
  });

  it("keeps the other widths when an undo removes a column", () => {
    const { model, fileStore } = setup();
    model.loadInitialRows(rowsOf(0, 5));
    model.resizeColumn({ col: 0, width: 200 });
    fileStore.update((file) => ({ ...file, headers: ["a", "b"] }));
    expect(model.columnWidths).toEqual([200, 111]);
  });
});

describe("columns drawn across a wide table", () => {
  // 2,000 columns named c0..c1999: 111..139 px each (7 px a character + 104)
  const wide = () => {
    const headers = Array.from({ length: 2_000 }, (_, col) => `c${col}`);
    const { model, scroller, view } = setup({ headers, totalRows: 200 });
    model.loadInitialRows(rowsOf(0, 50, headers.length));
    model.measured(600, 800);
    return { model, scroller, view };
  };
  const drawnColumns = (model) => model.columnItems.filter((item) => "col" in item).map((item) => item.col);
  const drawnWidth = (model) =>
    model.columnItems.reduce((sum, item) => sum + ("gap" in item ? item.gap : model.columnWidths[item.col]), 0);
  const tableWidth = (model) => model.columnWidths.reduce((sum, width) => sum + width, 0);
  // 800 px less the row numbers show columns 0..6 (118 px each), the margin follows them
  const firstDrawn = Array.from({ length: 7 + COLUMN_OVERSCAN }, (_, col) => col);

  it("draws only the columns in view and a margin, with gaps as wide as the rest", () => {
    const { model } = wide();
    expect(drawnColumns(model)).toEqual(firstDrawn);
    expect(drawnWidth(model)).toBe(tableWidth(model));
    model.scrolledAcross(100_000, 800);
    // column 0 holds the cursor and stays drawn besides the range
    expect(drawnColumns(model)[0]).toBe(0);
    const cols = drawnColumns(model).slice(1);
    expect(cols.length).toBeLessThanOrEqual(Math.ceil(756 / 111) + 1 + 2 * COLUMN_OVERSCAN);
    expect(model.columnStarts[cols[0] + COLUMN_OVERSCAN]).toBeLessThanOrEqual(100_000);
    expect(model.columnStarts[cols.at(-1) - COLUMN_OVERSCAN + 1]).toBeGreaterThanOrEqual(100_000 + 756);
    expect(drawnWidth(model)).toBe(tableWidth(model));
  });

  it("an arrow step past the right edge scrolls and draws the column before its cell takes the focus", () => {
    vi.useFakeTimers();
    const { model, scroller, view } = wide();
    model.moveCursor(0, 7);
    for (let step = 0; step < 30; step++) {
      model.navigate({ dr: 0, dc: 1 });
      expect(drawnColumns(model)).toContain(model.selection.cursorCol);
      // the scroll event comes later, with the position the model already set
      model.scrolledAcross(scroller.left, 800);
    }
    vi.advanceTimersByTime(16);
    expect(model.selection.cursorCol).toBe(37);
    expect(view.focusCell).toHaveBeenLastCalledWith(0, 37);
    const right = 44 + model.columnStarts[38];
    expect(scroller.left).toBe(right - 800);
  });

  it("keeps the cursor's column drawn when the user scrolls away from it", () => {
    const { model } = wide();
    model.selectCell(3, 1_999);
    expect(drawnColumns(model)).toContain(1_999);
    model.scrolledAcross(0, 800);
    const cols = drawnColumns(model);
    expect(cols.slice(0, -1)).toEqual(firstDrawn);
    expect(cols.at(-1)).toBe(1_999);
    expect(drawnWidth(model)).toBe(tableWidth(model));
    expect(model.visibleRows[3].cells[1_999]).toBe("r3c1999");
  });

  it("keeps a focused header's column drawn (a rename under way) when the view scrolls away", () => {
    const { model } = wide();
    model.scrolledAcross(50_000, 800);
    const col = drawnColumns(model)[4];
    model.focusedHeader = col;
    model.scrolledAcross(200_000, 800);
    expect(drawnColumns(model)).toContain(col);
    expect(drawnWidth(model)).toBe(tableWidth(model));
    model.focusedHeader = null;
    expect(drawnColumns(model)).not.toContain(col);
  });

  it("moves the drawn range when a column is resized", () => {
    const { model } = wide();
    model.scrolledAcross(1_000, 800);
    // column 0 holds the cursor and stays drawn; the range is what moves
    const range = () => drawnColumns(model).filter((col) => col !== 0);
    const before = range();
    for (let col = 0; col < 8; col++) model.resizeColumn({ col, width: 48 });
    const after = range();
    expect(after[0]).toBeGreaterThan(before[0]);
    expect(drawnWidth(model)).toBe(tableWidth(model));
  });
});

describe("sorting and filters", () => {
  it("sorts ascending, then descending; another column starts ascending; a failure changes nothing", async () => {
    let fail = false;
    const { model, sent, events } = setup({
      handlers: {
        sort_column: () => {
          if (fail) throw "Column out of bounds";
          return { total_rows: 10_000, initial_rows: rowsOf(0, 50) };
        },
      },
    });
    model.loadInitialRows(rowsOf(0, 50));
    await model.sort(1);
    await model.sort(1);
    await model.sort(2);
    expect(sent("sort_column")).toEqual([
      { col: 1, ascending: true },
      { col: 1, ascending: false },
      { col: 2, ascending: true },
    ]);
    fail = true;
    await model.sort(2);
    expect([model.sortColumn, model.sortAscending]).toEqual([2, true]);
    expect(events.reordered).toHaveBeenCalledTimes(3);
  });

  it("applies and clears a filter through the engine and shows the filtered count", async () => {
    const result = (columns, total) => ({ filtered_total: total, total_rows: 100, initial_rows: rowsOf(0, 2), initial_indices: [4, 9], filter_columns: columns });
    const { model, sent, fileStore } = setup({
      totalRows: 100,
      handlers: { set_filter: () => result([2], 2), clear_filter: () => result([], 100) },
    });
    model.loadInitialRows(rowsOf(0, 50));
    await model.applyFilter({ col: 2, op: "contains", value: " x" });
    expect(sent("set_filter")).toEqual([{ column: 2, op: "contains", value: " x" }]);
    expect(model.activeFilters.get(2)).toEqual({ op: "contains", value: " x" });
    expect(get(fileStore).filteredTotal).toBe(2);
    expect(drawn(model).map((row) => row.split("@")[1])).toEqual(["5", "10"]);
    await model.clearFilter({ col: 2 });
    expect(sent("clear_filter")).toEqual([{ column: 2 }]);
    expect(get(fileStore).filteredTotal).toBe(null);
    expect(model.activeFilters.size).toBe(0);
  });

  it("a filter click on the open column closes the popup, on another it moves there", () => {
    const { model } = setup();
    model.toggleFilterPopup(1);
    expect([model.filterPopupCol, model.filterPopupX, model.filterPopupY]).toEqual([1, 164, 38]);
    model.toggleFilterPopup(2);
    expect([model.filterPopupCol, model.filterPopupX]).toEqual([2, 284]);
    model.toggleFilterPopup(2);
    expect(model.filterPopupCol).toBe(null);
  });

  it("reloading after an undo clears the sort indicator, deactivates the selection and refetches the filtered rows", async () => {
    const { model, sent } = setup({
      handlers: {
        sort_column: () => ({ total_rows: 10_000, initial_rows: rowsOf(0, 50) }),
        set_filter: () => ({ filtered_total: 1, total_rows: 10_000, initial_rows: rowsOf(8, 1), initial_indices: [8], filter_columns: [0] }),
        get_filter_state: () => ({ filtered_total: 1, total_rows: 10_000, initial_rows: rowsOf(6, 1), initial_indices: [6], filter_columns: [0] }),
      },
    });
    model.loadInitialRows(rowsOf(0, 50));
    await model.sort(0);
    await model.applyFilter({ col: 0, op: "equals", value: "r8c0" });
    await model.reloadData(rowsOf(0, 50));
    expect(model.sortColumn).toBe(null);
    expect(model.selection.active).toBe(false);
    expect(sent("get_filter_state")).toHaveLength(1);
    expect(drawn(model)).toEqual(["0:r6c0@7"]);
  });
});

describe("clipboard", () => {
  const cutResult = (cut) => ({ cut, tsv: "a\tb", total_rows: 10_000, initial_rows: rowsOf(0, 50), can_undo: cut, can_redo: false });

  it("copies the selected block and answers its size; nothing without an active selection", async () => {
    const { model, sent, clipboard } = setup({ handlers: { copy_range: () => "r1c0\tr1c1\r\nr2c0\tr2c1\r\nr3c0\tr3c1" } });
    model.loadInitialRows(rowsOf(0, 50));
    model.moveCursor(3, 0);
    model.moveCursor(1, 1, true);
    await expect(model.copySelection()).resolves.toEqual({ rows: 3, cols: 2 });
    expect(sent("copy_range")).toEqual([{ startRow: 1, endRow: 3, startCol: 0, endCol: 1 }]);
    expect(clipboard.text).toBe("r1c0\tr1c1\r\nr2c0\tr2c1\r\nr3c0\tr3c1");
    model.reloadData(rowsOf(0, 50));
    await expect(model.copySelection()).resolves.toBe(null);
    expect(sent("copy_range")).toHaveLength(1);
  });

  it("a cut that cleared nothing still puts the text on the clipboard and reloads nothing", async () => {
    const { model, clipboard, events } = setup({ handlers: { cut_range: () => cutResult(false) } });
    model.loadInitialRows(rowsOf(0, 50));
    const version = model.cacheVersion;
    await expect(model.cutSelection()).resolves.toEqual({ rows: 1, cols: 1 });
    expect(clipboard.text).toBe("a\tb");
    expect(model.cacheVersion).toBe(version);
    expect(events.mutated).not.toHaveBeenCalled();
  });

  it("a cut whose clipboard write failed still shows the emptied cells and offers the undo", async () => {
    const { model, clipboard, events, fileStore } = setup({ handlers: { cut_range: () => cutResult(true) } });
    clipboard.write.mockRejectedValueOnce("no clipboard");
    model.loadInitialRows(rowsOf(0, 50));
    model.moveCursor(4, 2);
    model.moveCursor(2, 1, true);
    await expect(model.cutSelection()).resolves.toBe(null);
    expect(get(fileStore).isDirty).toBe(true);
    expect(events.mutated).toHaveBeenCalledTimes(1);
    expect(model.selection).toMatchObject({ anchorRow: 2, anchorCol: 1, cursorRow: 2, cursorCol: 1, active: true });
  });

  it("pastes the clipboard at the selection and selects the block the engine reports", async () => {
    const { model, sent, clipboard } = setup({
      handlers: {
        paste_range: () => ({ pasted: true, count: 6, total_rows: 10_000, initial_rows: rowsOf(0, 50), can_undo: true, can_redo: false, start_row: 7, start_col: 0, end_row: 9, end_col: 1 }),
      },
    });
    model.loadInitialRows(rowsOf(0, 50));
    await expect(model.pasteFromClipboard()).resolves.toBe(null);
    expect(sent("paste_range")).toEqual([]);
    clipboard.text = "1\t2\r\n3\t4\r\n5\t6";
    model.moveCursor(7, 0);
    await expect(model.pasteFromClipboard()).resolves.toEqual({ rows: 3, cols: 2 });
    expect(sent("paste_range")).toEqual([{ selStartRow: 7, selEndRow: 7, selStartCol: 0, selEndCol: 0, text: "1\t2\r\n3\t4\r\n5\t6" }]);
    expect(model.selection).toMatchObject({ anchorRow: 7, anchorCol: 0, cursorRow: 9, cursorCol: 1, active: true });
  });
});

describe("selection methods", () => {
  it("goToFirstRow moves with rows in the document even when the view is empty; goToLastRow then does nothing", () => {
    const { model, fileStore } = setup({ totalRows: 20 });
    model.loadInitialRows(rowsOf(0, 20));
    model.moveCursor(5, 2);
    fileStore.update((file) => ({ ...file, filteredTotal: 0 }));
    model.goToFirstRow();
    expect(model.selection).toMatchObject({ cursorRow: 0, cursorCol: 2 });
    model.moveCursor(3, 2);
    model.goToLastRow();
    expect(model.selection.cursorRow).toBe(3);
  });

  it("PageDown from a cursor scrolled out of view brings it back a page further; the ends hold", () => {
    const { model, scroller } = setup({ totalRows: 1000 });
    model.loadInitialRows(rowsOf(0, 50));
    model.moveCursor(1, 1);
    model.scrolled(10_000, 600);
    model.navigate({ dr: 0, dc: 0, pages: 1 });
    expect(model.selection.cursorRow).toBe(21);
    // the view moved a page up from where it was scrolled, then followed the cursor: row 21 at the top
    expect(scroller.top).toBe(21 * 28);
    model.navigate({ dr: 0, dc: 0, pages: -1 });
    model.navigate({ dr: 0, dc: 0, pages: -1 });
    expect(model.selection.cursorRow).toBe(0);
    expect(scroller.top).toBe(0);
    model.goToLastRow();
    model.navigate({ dr: 0, dc: 0, pages: 1 });
    expect(model.selection.cursorRow).toBe(999);
  });

  it("focusCursor gives the cursor's cell the keyboard back, in view, with the range kept; an empty view does nothing", async () => {
    vi.useFakeTimers();
    const { model, scroller, view, fileStore } = setup({ totalRows: 1000 });
    model.loadInitialRows(rowsOf(0, 50));
    model.selectCell(40, 2);
    model.navigate({ dr: 2, dc: 0, extend: true });
    model.scrolled(20_000, 600);
    await vi.runAllTimersAsync();
    view.focusCell.mockClear();
    model.focusCursor();
    expect(scroller.top).toBe(42 * 28);
    expect(model.selection).toMatchObject({ anchorRow: 40, cursorRow: 42, cursorCol: 2, active: true });
    await vi.runAllTimersAsync();
    expect(view.focusCell).toHaveBeenCalledWith(42, 2);

    view.focusCell.mockClear();
    fileStore.update((file) => ({ ...file, filteredTotal: 0 }));
    model.focusCursor();
    await vi.runAllTimersAsync();
    expect(view.focusCell).not.toHaveBeenCalled();
  });

  it("brings the cursor's row into view above the bottom edge, below the sticky header", () => {
    const { model, scroller } = setup();
    model.loadInitialRows(rowsOf(0, 50));
    model.moveCursor(30, 0);
    // row 30's bottom (868 px) at the bottom of the 566 px of rows under the header
    expect(scroller.top).toBe(31 * 28 - 566);
    model.moveCursor(10, 0);
    expect(scroller.top).toBe(280);
  });
});

describe("failures", () => {
  const refuse = (text) => () => {
    throw text;
  };
  const filterState = { filtered_total: 2, total_rows: 10_000, initial_rows: rowsOf(3, 2, 3, (k) => [3, 8][k]), initial_indices: [3, 8], filter_columns: [1] };

  it.each([
    ["update_cell", ({ model }) => model.commitCell({ row: 3, col: 1, value: "x" })],
    ["update_header", ({ model }) => model.renameHeader({ col: 0, value: "n" })],
    ["add_row", ({ model }) => model.addRow()],
    ["delete_row", ({ model }) => model.deleteRow(2)],
    ["duplicate_row", ({ model }) => model.duplicateSelectedRow()],
    ["add_column", ({ model }) => model.addColumn()],
    ["delete_column", ({ model }) => model.deleteColumn(1)],
    ["reorder_column", ({ model }) => model.moveColumn(0, 2)],
    ["sort_column", ({ model }) => model.sort(1)],
    ["set_filter", ({ model }) => model.applyFilter({ col: 0, op: "contains", value: "x" })],
    ["clear_filter", ({ model }) => model.clearFilter({ col: 0 })],
    ["clear_all_filters", ({ model }) => model.clearAllFilters()],
    ["copy_range", ({ model }) => model.copySelection()],
    ["cut_range", ({ model }) => model.cutSelection()],
    ["paste_range", ({ model }) => model.pasteFromClipboard()],
  ])("a failed %s shows the engine's text in the status bar, logs the detail and takes no further step", async (command, step) => {
    const parts = setup({ handlers: { [command]: refuse("Engine says no") } });
    const { model, events, log, fileStore, clipboard } = parts;
    model.loadInitialRows(rowsOf(0, 50));
    model.moveCursor(2, 0);
    clipboard.text = "pasted";
    const before = { headers: get(fileStore).headers, totalRows: get(fileStore).totalRows, rows: drawn(model) };
    const answer = await step(parts);
    expect(events.error.mock.calls).toEqual([["Engine says no"]]);
    expect(log).toHaveBeenCalledWith(`${command} failed`, "Engine says no");
    expect([events.mutated, events.deleted, events.reordered].map((event) => event.mock.calls.length)).toEqual([0, 0, 0]);
    expect([model.sortColumn, model.activeFilters.size, model.selection.active]).toEqual([null, 0, true]);
    expect(answer ?? null).toBe(null);
    expect(clipboard.text).toBe("pasted");
    const after = { headers: get(fileStore).headers, totalRows: get(fileStore).totalRows, rows: drawn(model) };
    // a cell commit shows its text at once; the text stays after a failure
    if (command === "update_cell") before.rows[3] = "3:r3c0@4";
    expect(after).toEqual(before);
  });

  it.each([
    [
      "a deletion",
      { delete_row: () => 9_999 },
      ({ model }) => model.deleteRow(0),
      "delete_row: the filtered rows could not be refreshed",
      ({ events }) => expect(events.deleted).toHaveBeenCalledWith("Row 4 deleted"),
    ],
    [
      "a cell commit",
      { update_cell: () => null },
      ({ model }) => model.commitCell({ row: 0, col: 0, value: "v" }),
      "update_cell: the filtered rows could not be refreshed",
      ({ events, sent }) => {
        expect(events.mutated).toHaveBeenCalledTimes(1);
        expect(sent("update_cell")).toEqual([{ row: 3, col: 0, value: "v" }]);
      },
    ],
    [
      "a cut",
      { cut_range: () => ({ cut: true, tsv: "r3c0", total_rows: 10_000, initial_rows: rowsOf(0, 50), can_undo: true, can_redo: false }) },
      ({ model }) => model.cutSelection(),
      "cut_range: the rows could not be reloaded",
      ({ events, clipboard, fileStore }) => {
        expect(events.mutated).toHaveBeenCalledTimes(1);
        expect(clipboard.text).toBe("r3c0");
        expect(get(fileStore).isDirty).toBe(true);
      },
    ],
  ])("under filters, %s whose view could not be fetched again is shown, and its own changes stand", async (_, handlers, step, detail, stood) => {
    const parts = setup({ handlers: { ...handlers, get_filter_state: refuse("No file loaded") } });
    const { model, events, log } = parts;
    model.loadInitialRows(rowsOf(0, 50));
    model.activeFilters = new Map([[1, { op: "equals", value: "q" }]]);
    model.applyFilterState(filterState);
    model.moveCursor(0, 0);
    await step(parts);
    expect(events.error.mock.calls).toEqual([["No file loaded"]]);
    expect(log).toHaveBeenCalledWith(detail, "No file loaded");
    stood(parts);
  });

  it.each([
    ["a copy whose clipboard write failed", "write", ({ model }) => model.copySelection(), "copy_range failed"],
    ["a cut whose clipboard write failed", "write", ({ model }) => model.cutSelection(), "cut: the clipboard could not be written"],
    ["a paste whose clipboard read failed", "read", ({ model }) => model.pasteFromClipboard(), "paste: the clipboard could not be read"],
  ])("%s answers no note and shows the clipboard's text", async (_, operation, step, detail) => {
    const parts = setup({
      handlers: {
        copy_range: () => "r0c0",
        cut_range: () => ({ cut: true, tsv: "r0c0", total_rows: 10_000, initial_rows: rowsOf(0, 50), can_undo: true, can_redo: false }),
      },
    });
    parts.clipboard[operation].mockRejectedValueOnce("Clipboard unavailable");
    parts.model.loadInitialRows(rowsOf(0, 50));
    await expect(step(parts)).resolves.toBe(null);
    expect(parts.events.error.mock.calls).toEqual([["Clipboard unavailable"]]);
    expect(parts.log).toHaveBeenCalledWith(detail, "Clipboard unavailable");
    expect(parts.sent("paste_range")).toEqual([]);
  });

  it("a failure of what the grid did on its own stays off the status bar: a chunk of rows, a refused row", async () => {
    const filtered = Array.from({ length: 500 }, (_, k) => 2 * k);
    const { model, events, sent } = setup({ view: filtered, handlers: { fetch_rows: refuse("No file loaded"), delete_row: () => 9_999 } });
    model.activeFilters = new Map([[0, { op: "contains", value: "" }]]);
    model.applyFilterState({ filtered_total: 500, total_rows: 10_000, initial_rows: rowsOf(0, 50), initial_indices: filtered.slice(0, 50), filter_columns: [0] });
    model.scrolled(2_800, 600);
    model.fetchMissing();
    // the row's index never came: nothing is sent, and the console says why
    await model.deleteRow(250);
    await settle();
    expect(sent("fetch_rows").length).toBeGreaterThan(0);
    expect(sent("delete_row")).toEqual([]);
    expect(events.error).not.toHaveBeenCalled();
  });
});
