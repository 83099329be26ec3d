// The grid's state and everything it does with the engine: the row cache's resets, the
// selection, cell and header writes, the structural commands, sorting, filters and the
// clipboard. Every command the user starts goes through `run`, which reports a failure under
// the page's one rule (failures.js). The Grid component draws this state and hands it the
// DOM through `view`.

import { tick } from "svelte";
import { moveItem } from "./cache.js";
import {
  autoWidth,
  columnScrollTarget,
  dropMoves,
  dropTarget,
  followDelete,
  followMove,
  measureHeaderText,
  reconcileWidths,
} from "./columns.js";
import { columnItems, columnRange, columnStarts } from "./columnWindow.js";
import { INITIAL_VIEWPORT_HEIGHT, INITIAL_VIEWPORT_WIDTH, safeBodyHeight } from "./constants.js";
import { createScrollMap, layoutWindow, rowScrollTarget, viewCountOf } from "./rows.js";
import * as steps from "./selection.js";
import { pageTarget } from "./paging.js";
import { PendingWrites } from "./pendingWrites.js";
import { RowCache } from "./rowCache.js";
import { clipCellText, wholeCellArguments, wholeCellText } from "../cellText.js";
import { attempt, FAILED, failureReporter } from "../failures.js";

const FOCUS_DELAY_MS = 16;
const FLASH_MS = 400;
/**
 * Header widths measured in one task: a file of 100,000 columns took half a second to a
 * second of measuring, so the columns past these are measured this many a frame, the
 * default width standing in meanwhile.
 */
export const MEASURED_AT_ONCE = 2000;

/**
 * @typedef {object} GridView what the model needs of the page
 * @property {() => ({clientHeight: number, clientWidth: number, scrollLeft: number, headerHeight: number, maxScrollTop: number} | null)} metrics
 *   the scroller's measures, null before it exists
 * @property {(top: number) => number} setScrollTop scrolls; returns the position the scroller took
 * @property {(left: number) => number} setScrollLeft scrolls across; returns the position the scroller took
 * @property {() => number} scrollToBottom scrolls to the very bottom; returns the position
 * @property {(row: number, col: number) => void} focusCell gives the body cell the focus, when it exists
 * @property {(col: number) => ({left: number, bottom: number} | null)} headerBox the col-th header cell's box
 * @property {() => "cell" | "header" | null} blurEditor takes the focus from a cell or header editor
 * @property {(step: () => void) => void} afterDraw runs a step in the animation frame after the page drew the current state
 */

/**
 * @param {{invoke: (command: string, args?: object) => Promise<any>, fileStore: any, view: GridView,
 *          clipboard: {read: () => Promise<string | null>, write: (text: string) => Promise<void>},
 *          events: {mutated: () => void, deleted: (message: string) => void, reordered: () => void,
 *                   error: (text: string) => void},
 *          measure?: (text: string) => number | null, log?: (message: string, error?: unknown) => void,
 *          safeHeight?: number}} parts `events.error` gets the text of a failure for the status
 *   bar, `log` its detail; `safeHeight`: the tallest body to lay out, in CSS px
 */
export class GridModel {
  #invoke;
  #store;
  #view;
  #clipboard;
  #events;
  #measure;
  #log;
  #report;
  #unsubscribe;
  #safeHeight;

  #cache;
  #writes = new PendingWrites();
  #flashTimer = null;
  #drawnEntries = new Map();
  /** the reset count when the last edit started */
  #editGeneration = 0;
  #emptyCells = [];
  /** counts the starts of the piecewise measuring, so that a later one ends an earlier one */
  #measuring = 0;

  file = $state.raw({ filePath: "", fileName: "", isDirty: false, headers: [], totalRows: 0, filteredTotal: null });
  /** bumped on every change of the cache or the index map */
  cacheVersion = $state(0);
  columnWidths = $state.raw([]);
  viewportHeight = $state(INITIAL_VIEWPORT_HEIGHT);
  /** the position in the view, in px (row × row height) */
  scrollOffset = $state(0);
  /** the scroller's own position; differs from scrollOffset only for a mapped view */
  scrollTop = $state(0);
  /** the scroller's horizontal position and visible width, as last seen */
  scrollLeft = $state(0);
  viewportWidth = $state(INITIAL_VIEWPORT_WIDTH);
  /** the column whose header holds the focus (its block or its rename field), or null */
  focusedHeader = $state(null);

  selection = $state.raw(steps.initialSelection());
  activeFilters = $state.raw(new Map());
  filterPopupCol = $state(null);
  filterPopupX = $state(0);
  filterPopupY = $state(0);
  sortColumn = $state(null);
  sortAscending = $state(true);
  dragCol = $state(null);
  dropIndex = $state(null);
  flashCol = $state(null);
  flashPhase = $state(null);

  headers = $derived(this.file.headers);
  viewCount = $derived(viewCountOf(this.file.totalRows, this.file.filteredTotal));
  scrollMap = $derived(createScrollMap(this.viewCount, this.viewportHeight, this.#safeHeight));
  layout = $derived(
    layoutWindow({
      scrollOffset: this.scrollOffset,
      scrollTop: this.scrollTop,
      viewportHeight: this.viewportHeight,
      viewCount: this.viewCount,
      bodyHeight: this.scrollMap.bodyHeight,
    }),
  );
  firstRow = $derived(this.layout.firstRow);
  renderEnd = $derived(this.layout.renderEnd);
  bounds = $derived(steps.boundsOf(this.selection));

  /** the columns' left edges (prefix sums of the widths) */
  columnStarts = $derived(columnStarts(this.columnWidths, this.headers.length));
  #columnRange = $derived(columnRange(this.columnStarts, this.scrollLeft, this.viewportWidth));
  // Numbers, so that a scroll inside the same columns changes nothing downstream.
  #firstColumn = $derived(this.#columnRange.first);
  #columnEnd = $derived(this.#columnRange.end);
  #outsideRange = (col) => (col !== null && (col < this.#firstColumn || col >= this.#columnEnd) ? col : null);
  /**
   * The cursor's column and the column of a focused header when they lie outside the drawn
   * range: drawn too, so that the focused cell, an open editor and a rename keep their place.
   */
  #pinnedCursor = $derived(this.#outsideRange(this.selection.cursorCol));
  #pinnedHeader = $derived(this.#outsideRange(this.focusedHeader));
  /** the columns drawn across, and the gaps standing for the others (see columnItems) */
  columnItems = $derived(
    columnItems(this.columnStarts, this.#firstColumn, this.#columnEnd, [this.#pinnedCursor, this.#pinnedHeader]),
  );

  /**
   * The drawn rows: {view, stored, cells}; a row not yet fetched has empty cells. A row
   * whose stored row and cells did not change keeps its entry, so that scrolling redraws
   * only the rows that came into the window.
   */
  visibleRows = $derived.by(() => {
    void this.cacheVersion;
    const count = this.headers.length;
    if (this.#emptyCells.length !== count) this.#emptyCells = Array(count).fill("");
    const previous = this.#drawnEntries;
    const entries = new Map();
    const rows = [];
    for (let view = this.firstRow; view < this.renderEnd; view++) {
      const stored = this.#cache.storedRowOf(view);
      const cells = this.#cache.cells(view) ?? this.#emptyCells;
      const kept = previous.get(view);
      const entry = kept && kept.stored === stored && kept.cells === cells ? kept : { view, stored, cells };
      entries.set(view, entry);
      rows.push(entry);
    }
    this.#drawnEntries = entries;
    return rows;
  });

  constructor({
    invoke,
    fileStore,
    view,
    clipboard,
    events,
    measure = measureHeaderText,
    log = console.error,
    safeHeight = safeBodyHeight(globalThis.devicePixelRatio),
  }) {
    this.#safeHeight = safeHeight;
    this.#invoke = invoke;
    this.#store = fileStore;
    this.#view = view;
    this.#clipboard = clipboard;
    this.#events = events;
    this.#measure = measure;
    this.#log = log;
    this.#report = failureReporter((text) => events.error(text), log);
    this.#cache = new RowCache({ invoke, filtersActive: () => this.#filtersActive, changed: () => this.cacheVersion++ });
    this.#unsubscribe = fileStore.subscribe((file) => {
      if (file.headers.length !== this.columnWidths.length) {
        this.columnWidths = this.#measuredFirst(reconcileWidths(this.columnWidths, file.headers, () => undefined), file.headers);
      }
      this.file = file;
    });
  }

  destroy() {
    this.#unsubscribe();
    clearTimeout(this.#flashTimer);
    this.#measuring++;
  }

  // `widths` with the first MEASURED_AT_ONCE columns whose width is not known (undefined)
  // measured now; the others are measured a task at a time afterwards.
  #measuredFirst(widths, headers) {
    const measured = this.#measureUnknown(widths, headers, MEASURED_AT_ONCE);
    if (measured.includes(undefined)) this.#measureRest();
    return measured;
  }

  // `widths` with up to `most` unknown widths measured; `widths` itself when none is unknown.
  #measureUnknown(widths, headers, most) {
    let left = most;
    let measured = widths;
    for (let col = 0; col < widths.length && left > 0; col++) {
      if (widths[col] !== undefined) continue;
      if (measured === widths) measured = widths.slice();
      measured[col] = this.#autoWidth(headers[col]);
      left--;
    }
    return measured;
  }

  // Measures the widths still unknown, a task at a time, into the widths of that moment: a
  // column resized, moved or deleted meanwhile keeps what happened to it. Each task waits
  // for a drawn frame: the web view runs timer after timer without painting, so tasks
  // queued back to back held the window for all fifty of them.
  #measureRest() {
    const run = ++this.#measuring;
    const next = () => this.#view.afterDraw(() => setTimeout(step, 0));
    const step = () => {
      if (run !== this.#measuring) return;
      const widths = this.#measureUnknown(this.columnWidths, this.file.headers, MEASURED_AT_ONCE);
      if (widths === this.columnWidths) return;
      this.columnWidths = widths;
      next();
    };
    next();
  }

  // ---- the row cache ----

  get #filtersActive() {
    return this.activeFilters.size > 0;
  }

  #autoWidth(text) {
    // A header of megabytes is measured by its drawn prefix, which already exceeds the
    // widest auto width.
    return autoWidth(clipCellText(text ?? ""), this.#measure);
  }

  #updateFile(change) {
    this.#store.update((file) => ({ ...file, ...change(file) }));
  }

  /** Asks for every chunk of the drawn rows that is neither cached nor on its way. */
  fetchMissing() {
    this.#cache.fetchMissing(this.firstRow, this.renderEnd);
  }

  #refused(what, row) {
    this.#log(`${what}: the stored row of view row ${row} is not known; nothing sent`);
  }

  loadInitialRows(rows) {
    this.#cache.reset(rows, null);
    this.columnWidths = this.#measuredFirst(Array(this.headers.length).fill(undefined), this.headers);
    this.#scrollToTop();
    this.sortColumn = null;
    this.activeFilters = new Map();
    this.filterPopupCol = null;
    this.moveCursor(0, 0);
  }

  async reloadData(rows) {
    this.#cache.reset(rows, null);
    this.sortColumn = null;
    this.selection = steps.deactivate(this.selection);
    await this.refreshFilterState();
  }

  applyFilterState(result) {
    this.#cache.reset(result.initial_rows, result.initial_indices);
    this.#updateFile(() => ({
      totalRows: result.total_rows,
      filteredTotal: result.filter_columns.length > 0 ? result.filtered_total : null,
    }));
  }

  async refreshFilterState() {
    if (!this.#filtersActive) return;
    this.applyFilterState(await this.#invoke("get_filter_state"));
  }

  // ---- scrolling ----

  /** The scroller moved (or was measured): `top` is its position, `clientHeight` its visible height. */
  scrolled(top, clientHeight) {
    if (clientHeight !== this.viewportHeight) this.viewportHeight = clientHeight;
    const map = this.scrollMap;
    if (!map.mapped) this.scrollOffset = top;
    // A position that the grid set itself keeps the view position it was set for.
    else if (Math.abs(map.toReal(this.scrollOffset) - top) > 1) this.scrollOffset = map.toVirtual(top);
    this.scrollTop = top;
  }

  /** The scroller moved across (or was measured): `left` is its position, `clientWidth` its visible width. */
  scrolledAcross(left, clientWidth) {
    this.scrollLeft = left;
    this.viewportWidth = clientWidth;
  }

  measured(clientHeight, clientWidth = this.viewportWidth) {
    if (clientHeight !== this.viewportHeight) this.viewportHeight = clientHeight;
    this.viewportWidth = clientWidth;
  }

  #scrollToOffset(offset) {
    const map = this.scrollMap;
    const wanted = map.toReal(offset);
    const top = this.#view.setScrollTop(wanted);
    this.scrollTop = top;
    this.scrollOffset = !map.mapped ? top : Math.abs(wanted - top) > 1 ? map.toVirtual(top) : offset;
  }

  #scrollToTop() {
    this.scrollOffset = 0;
    this.scrollTop = 0;
    if (this.#view.metrics()) this.#view.setScrollTop(0);
  }

  /**
   * A wheel turn over a mapped view moves through the view by its own distance (the
   * scroller's position would move many rows per px). Answers whether it was handled.
   */
  wheel(deltaY) {
    const metrics = this.#view.metrics();
    if (!this.scrollMap.mapped || !metrics) return false;
    const end = this.scrollMap.toVirtual(metrics.maxScrollTop);
    this.#scrollToOffset(Math.max(0, Math.min(end, this.scrollOffset + deltaY)));
    return true;
  }

  scrollCellIntoView(row, col) {
    const metrics = this.#view.metrics();
    if (!metrics) return;
    // The sticky header row covers the top of the scroller: only the rest shows body rows.
    const target = rowScrollTarget(row, this.scrollOffset, this.viewportHeight - metrics.headerHeight);
    if (target !== null) this.#scrollToOffset(target);
    const left = columnScrollTarget(col, this.columnWidths, metrics.scrollLeft, metrics.clientWidth);
    // Set here and not only from the scroll event, so that the column is drawn before its
    // cell is given the focus.
    if (left !== null) this.scrollLeft = this.#view.setScrollLeft(left);
  }

  // ---- selection ----

  moveCursor(row, col, extend = false) {
    this.selection = steps.moveCursor(this.selection, row, col, extend);
    this.scrollCellIntoView(row, col);
    setTimeout(() => this.#view.focusCell(row, col), FOCUS_DELAY_MS);
  }

  selectCell(row, col) {
    this.selection = steps.moveCursor(this.selection, row, col, false);
    this.scrollCellIntoView(row, col);
  }

  /** Gives the keyboard back to the cursor's cell (scrolled into view), keeping the range; nothing in an empty view. */
  focusCursor() {
    if (this.viewCount === 0 || this.headers.length === 0) return;
    const row = Math.min(this.selection.cursorRow, this.viewCount - 1);
    const col = Math.min(this.selection.cursorCol, this.headers.length - 1);
    this.moveCursor(row, col, true);
  }

  goToFirstRow() {
    if (this.file.totalRows !== 0) this.moveCursor(0, this.selection.cursorCol);
  }

  goToLastRow() {
    if (this.viewCount !== 0) this.moveCursor(this.viewCount - 1, this.selection.cursorCol);
  }

  collapse() {
    this.selection = steps.collapse(this.selection);
    this.#editGeneration = this.#cache.generation;
  }

  selectStart(detail) {
    this.selection = steps.selectStart(this.selection, detail);
  }

  selectOver(detail) {
    this.selection = steps.selectOver(this.selection, detail);
  }

  select({ row, col, shift }) {
    this.moveCursor(row, col, shift);
  }

  navigate(step) {
    if (step.pages) return this.#pageStep(step.pages, Boolean(step.extend));
    const { row, col } = steps.navigationTarget(this.selection, step, this.viewCount, this.headers.length);
    this.moveCursor(row, col, Boolean(step.extend));
  }

  #pageStep(pages, extend) {
    const metrics = this.#view.metrics();
    if (!metrics) return;
    const { row, scrollOffset } = pageTarget(
      {
        cursorRow: this.selection.cursorRow,
        viewCount: this.viewCount,
        scrollOffset: this.scrollOffset,
        bodyViewport: this.viewportHeight - metrics.headerHeight,
        endOffset: this.scrollMap.toVirtual(metrics.maxScrollTop),
      },
      pages,
    );
    if (scrollOffset !== this.scrollOffset) this.#scrollToOffset(scrollOffset);
    this.moveCursor(row, this.selection.cursorCol, extend);
    // A page away, the cell that had the focus leaves the window with the next drawing and
    // the focus would fall to the page until the cursor's cell takes it: a key pressed in
    // between (a held PageDown) would be lost. The new cell takes it as soon as it is drawn.
    tick().then(() => this.#view.focusCell(row, this.selection.cursorCol));
  }

  selectRows() {
    this.selection = steps.selectRows(this.selection, this.headers.length);
  }

  selectAll() {
    this.selection = steps.selectAll(this.selection, this.viewCount, this.headers.length);
  }

  hasSelection() {
    return steps.hasSelection(this.selection, this.viewCount, this.headers.length);
  }

  statsScope() {
    return steps.statsScope(this.selection, this.viewCount, this.headers.length);
  }

  #deactivate() {
    this.selection = steps.deactivate(this.selection);
  }

  // ---- running commands ----

  /**
   * Runs a command the user started: the one path of the grid's commands. On success
   * `applied(reply)` makes the step's own changes (it may answer a promise, which is
   * awaited), then `refresh` brings the rows up to date: "filters" fetches the filtered
   * view again (nothing without filters), "rows" reloads the document from the reply's
   * `initial_rows`; a function of the reply picks one of them or neither. `counted`: a cell
   * or header write, which a save waits for until its reply came and `applied` ran.
   * A failure shows its text in the status bar and its detail in the console. Answers the
   * reply, or FAILED when the command or `applied` failed; a refresh that failed is
   * reported and the reply still answered, for the engine has taken the step.
   */
  async run(command, args = {}, { applied, refresh = null, counted = false } = {}) {
    const send = async () => {
      const reply = await this.#invoke(command, args);
      await applied?.(reply);
      return reply;
    };
    const reply = await this.#attempt(`${command} failed`, counted ? () => this.#writes.track(send) : send);
    if (reply === FAILED) return FAILED;
    const how = typeof refresh === "function" ? refresh(reply) : refresh;
    if (how === "filters") await this.#attempt(`${command}: the filtered rows could not be refreshed`, () => this.refreshFilterState());
    else if (how === "rows") await this.#attempt(`${command}: the rows could not be reloaded`, () => this.reloadData(reply.initial_rows));
    return reply;
  }

  /** Runs a step that is not a command (the clipboard's); its failure is reported as a command's is. */
  #attempt(what, step) {
    return attempt(what, step, this.#report);
  }

  // ---- cell and header writes ----

  /** Completes once no cell or header write is waiting for its reply; an open editor is committed first. */
  flushWrites() {
    if (this.#view.blurEditor() === "cell") this.moveCursor(this.selection.cursorRow, this.selection.cursorCol);
    return this.#writes.idle();
  }

  /**
   * Commits a cell's text. `leaving`: the cell was removed while editing; when the rows
   * were replaced since its edit began, its row may be another document's now.
   */
  commitCell({ row, col, value }, { leaving = false } = {}) {
    if (leaving && this.#editGeneration !== this.#cache.generation) {
      return this.#log(`update_cell: the rows were replaced while view row ${row} was edited; nothing sent`);
    }
    const stored = this.#cache.knownStoredRow(row);
    if (stored !== null) return this.#sendCell(row, stored, col, value);
    // Filtered and the row's index still on its way: wait for it, counted as a pending
    // write so that a save waits too.
    return this.#writes.track(async () => {
      const found = await this.#cache.storedRowFor(row);
      return found === null ? this.#refused("update_cell", row) : this.#sendCell(row, found, col, value);
    });
  }

  async #sendCell(row, stored, col, value) {
    this.#cache.patchCell(row, col, clipCellText(value));
    this.#store.markDirty();
    await this.run("update_cell", { row: stored, col, value }, {
      counted: true,
      applied: () => this.#events.mutated(),
      refresh: "filters",
    });
  }

  /** A cell's whole text from the engine (the cache may hold only its prefix). */
  async wholeCellText(row, col) {
    return wholeCellText(await this.#invoke("fetch_rows", wholeCellArguments(row, col)), row);
  }

  async renameHeader({ col, value }) {
    await this.run("update_header", { col, value }, {
      counted: true,
      applied: () => {
        this.#updateFile((file) => ({ headers: file.headers.map((text, index) => (index === col ? value : text)), isDirty: true }));
        this.#events.mutated();
      },
    });
  }

  resizeColumn({ col, width }) {
    this.columnWidths = this.columnWidths.map((old, index) => (index === col ? width : old));
  }

  // ---- rows ----

  async addRow() {
    const count = await this.run("add_row");
    if (count === FAILED) return;
    this.#cache.setRow(count - 1, Array(this.headers.length).fill(""));
    this.#updateFile(() => ({ totalRows: count, isDirty: true }));
    this.#events.mutated();
    this.#view.afterDraw(() => {
      const metrics = this.#view.metrics();
      if (!metrics) return;
      this.viewportHeight = metrics.clientHeight;
      this.scrolled(this.#view.scrollToBottom(), metrics.clientHeight);
    });
  }

  deleteRow(row) {
    return this.#changeRow("delete_row", row);
  }

  duplicateRow(row) {
    return this.#changeRow("duplicate_row", row);
  }

  /** Deletes ("delete_row") or duplicates ("duplicate_row") view row `row`. */
  async #changeRow(command, row) {
    const stored = await this.#cache.storedRowFor(row);
    if (stored === null) return this.#refused(command, row);
    const deleting = command === "delete_row";
    let changed = false;
    await this.run(command, { row: stored }, {
      applied: (count) => {
        // The engine keeps the last row: an unchanged count means nothing was deleted.
        changed = !deleting || count < this.file.totalRows;
        if (!changed) return;
        if (this.#filtersActive) return this.#updateFile(() => ({ isDirty: true }));
        if (deleting) this.#cache.rowDeleted(row, stored);
        else this.#cache.rowDuplicated(row, stored);
        this.#updateFile(() => ({ totalRows: count, isDirty: true }));
      },
      // Under filters the rows after it moved in the view: the engine's view is fetched again.
      refresh: () => changed && "filters",
    });
    if (!changed) return;
    this.#deactivate();
    if (deleting) this.#events.deleted(`Row ${stored + 1} deleted`);
    else this.#events.mutated();
  }

  duplicateSelectedRow() {
    const row = this.selection.cursorRow;
    if (row >= 0 && row < this.viewCount) return this.duplicateRow(row);
  }

  // ---- columns ----

  async addColumn() {
    const headers = await this.run("add_column");
    if (headers === FAILED) return;
    this.#cache.changeEveryRow((cells) => [...cells, ""]);
    this.columnWidths = [...this.columnWidths, this.#autoWidth(headers[headers.length - 1])];
    this.#updateFile(() => ({ headers, isDirty: true }));
    this.#events.mutated();
  }

  /** After a column deletion or move the engine has no filters left. */
  #dropFilters() {
    const had = this.#filtersActive;
    this.activeFilters = new Map();
    this.filterPopupCol = null;
    if (had) this.#cache.reset([], null);
  }

  async deleteColumn(col) {
    const name = this.headers[col] ?? `Column ${col + 1}`;
    const headers = await this.run("delete_column", { col });
    if (headers === FAILED) return;
    // The engine keeps the last column: an unchanged list means nothing was deleted.
    if (headers.length === this.headers.length) return;
    this.#cache.changeEveryRow((cells) => cells.filter((_, index) => index !== col));
    this.columnWidths = this.columnWidths.filter((_, index) => index !== col);
    let { cursorCol } = this.selection;
    if (cursorCol >= headers.length) cursorCol = Math.max(0, headers.length - 1);
    else if (cursorCol > col) cursorCol -= 1;
    this.selection = steps.deactivate({ ...this.selection, cursorCol });
    this.sortColumn = followDelete(this.sortColumn, col);
    this.#dropFilters();
    this.#updateFile(() => ({ headers, isDirty: true, filteredTotal: null }));
    this.#events.deleted(`Column '${name}' deleted`);
  }

  async moveColumn(from, to) {
    const headers = await this.run("reorder_column", { from, to });
    if (headers === FAILED) return;
    this.columnWidths = moveItem(this.columnWidths, from, to);
    this.#cache.changeEveryRow((cells) => moveItem(cells, from, to));
    const cursorCol = followMove(this.selection.cursorCol, from, to);
    this.selection = steps.deactivate({ ...this.selection, cursorCol });
    this.sortColumn = followMove(this.sortColumn, from, to);
    this.#dropFilters();
    this.#updateFile(() => ({ headers, isDirty: true, filteredTotal: null }));
    this.#events.mutated();
    this.#events.reordered();
    this.#flash(to);
  }

  #flash(col) {
    clearTimeout(this.#flashTimer);
    this.flashCol = col;
    this.flashPhase = "start";
    this.#view.afterDraw(() => {
      this.flashPhase = "end";
      this.#flashTimer = setTimeout(() => {
        this.flashCol = null;
        this.flashPhase = null;
      }, FLASH_MS);
    });
  }

  dragStart(col) {
    this.dragCol = col;
    this.dropIndex = null;
    clearTimeout(this.#flashTimer);
    this.flashCol = null;
    this.flashPhase = null;
  }

  dragOver(index) {
    this.dropIndex = index;
  }

  /** Ends a column drag; `drop` moves the column when the drop point moves it. */
  dragEnd(drop) {
    const { dragCol, dropIndex } = this;
    this.dragCol = null;
    this.dropIndex = null;
    if (drop && dropMoves(dragCol, dropIndex)) return this.moveColumn(dragCol, dropTarget(dragCol, dropIndex));
  }

  // ---- sorting and filters ----

  async sort(col) {
    const ascending = col === this.sortColumn ? !this.sortAscending : true;
    await this.run("sort_column", { col, ascending }, {
      applied: (result) => {
        this.sortColumn = col;
        this.sortAscending = ascending;
        this.#cache.reset(result.initial_rows, null);
        this.#updateFile(() => ({ totalRows: result.total_rows, isDirty: true }));
        this.#deactivate();
        this.#scrollToTop();
        this.#events.mutated();
        this.#events.reordered();
      },
      // The sorted rows came without the filtered view's order: it is fetched again.
      refresh: "filters",
    });
  }

  toggleFilterPopup(col) {
    if (this.filterPopupCol === col) {
      this.filterPopupCol = null;
      return;
    }
    this.filterPopupCol = col;
    const box = this.#view.headerBox(col);
    if (box) {
      this.filterPopupX = box.left;
      this.filterPopupY = box.bottom + 4;
    }
  }

  closeFilterPopup() {
    this.filterPopupCol = null;
  }

  async applyFilter({ col, op, value }) {
    const result = await this.run("set_filter", { column: col, op, value });
    if (result === FAILED) return;
    this.activeFilters = new Map(this.activeFilters).set(col, { op, value });
    this.applyFilterState(result);
    this.#deactivate();
    this.#scrollToTop();
  }

  async clearFilter({ col }) {
    const result = await this.run("clear_filter", { column: col });
    if (result === FAILED) return;
    const filters = new Map(this.activeFilters);
    filters.delete(col);
    this.activeFilters = filters;
    this.applyFilterState(result);
    this.#deactivate();
  }

  async clearAllFilters() {
    const result = await this.run("clear_all_filters");
    if (result === FAILED) return;
    this.activeFilters = new Map();
    this.applyFilterState(result);
    this.#deactivate();
  }

  // ---- clipboard ----

  #blockSize() {
    const { minRow, maxRow, minCol, maxCol } = this.bounds;
    return { rows: maxRow - minRow + 1, cols: maxCol - minCol + 1 };
  }

  /** Copies the selected block to the clipboard; answers its size, or null when nothing was copied. */
  async copySelection() {
    if (!this.hasSelection()) return null;
    const size = this.#blockSize();
    const text = await this.run("copy_range", steps.rangeArguments(this.selection), {
      applied: (text) => this.#clipboard.write(text),
    });
    return text === FAILED ? null : size;
  }

  /** Cuts the selected block; answers its size, or null when the command or the clipboard failed. */
  async cutSelection() {
    if (!this.hasSelection()) return null;
    const size = this.#blockSize();
    const { minRow, minCol } = this.bounds;
    let written = FAILED;
    const result = await this.run("cut_range", steps.rangeArguments(this.selection), {
      applied: async (result) => {
        // The cells are emptied whether or not the clipboard took the text: the page shows
        // that and offers the undo.
        written = await this.#attempt("cut: the clipboard could not be written", () => this.#clipboard.write(result.tsv));
        if (result.cut) this.#updateFile(() => ({ totalRows: result.total_rows, isDirty: true }));
      },
      refresh: (result) => result.cut && "rows",
    });
    if (result === FAILED) return null;
    if (result.cut) {
      this.selection = { ...steps.moveCursor(this.selection, minRow, minCol), active: true };
      this.#events.mutated();
    }
    return written === FAILED ? null : size;
  }

  /** Pastes the clipboard's text at the selection; answers the pasted block's size, or null. */
  async pasteFromClipboard() {
    if (!this.selection.active || this.headers.length === 0) return null;
    const text = await this.#attempt("paste: the clipboard could not be read", () => this.#clipboard.read());
    if (text === FAILED || !text) return null;
    const { minRow, maxRow, minCol, maxCol } = this.bounds;
    const args = { selStartRow: minRow, selEndRow: maxRow, selStartCol: minCol, selEndCol: maxCol, text };
    const result = await this.run("paste_range", args, {
      applied: (result) => result.pasted && this.#updateFile(() => ({ totalRows: result.total_rows, isDirty: true })),
      refresh: (result) => result.pasted && "rows",
    });
    if (result === FAILED || !result.pasted) return null;
    const anchored = steps.moveCursor(this.selection, result.start_row, result.start_col);
    this.selection = steps.moveCursor(anchored, result.end_row, result.end_col, true);
    this.#events.mutated();
    return { rows: result.end_row - result.start_row + 1, cols: result.end_col - result.start_col + 1 };
  }
}
