// The grid's state and everything it does with the engine: the row cache and its resets,
// the selection, cell and header writes, the structural commands, sorting, filters and the
// clipboard. The Grid component draws this state and hands it the DOM through `view`.

import { tick } from "svelte";
import {
  changeEveryRow,
  evict,
  moveItem,
  shiftAfterDelete,
  shiftAfterDuplicate,
  storeRows,
  storedRowOf,
} from "./cache.js";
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
import { CHUNK_SIZE, INITIAL_VIEWPORT_HEIGHT, INITIAL_VIEWPORT_WIDTH, safeBodyHeight } from "./constants.js";
import { chunkStartOf, createScrollMap, layoutWindow, missingChunks, rowScrollTarget, viewCountOf } from "./rows.js";
import * as steps from "./selection.js";
import { pageTarget } from "./paging.js";
import { clipCellText, wholeCellArguments, wholeCellText } from "../cellText.js";

const FOCUS_DELAY_MS = 16;
const FLASH_MS = 400;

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
 *          events: {mutated: () => void, deleted: (message: string) => void, reordered: () => void},
 *          measure?: (text: string) => number | null, log?: (message: string, error?: unknown) => void,
 *          safeHeight?: number}} parts `safeHeight`: the tallest body to lay out, in CSS px
 */
export class GridModel {
  #invoke;
  #store;
  #view;
  #clipboard;
  #events;
  #measure;
  #log;
  #unsubscribe;
  #safeHeight;

  #rowCache = new Map();
  #storedIndex = new Map();
  #loadingChunks = new Set();
  /** chunk start → callers waiting for that chunk's reply */
  #arrivals = new Map();
  /** counts the resets, so a step that waited can tell the rows it waited for were replaced */
  #generation = 0;
  #pendingWrites = 0;
  #flushWaiters = [];
  #flashTimer = null;
  #drawnEntries = new Map();
  /** the reset count when the last edit started */
  #editGeneration = 0;
  #emptyCells = [];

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
      const stored = storedRowOf(this.#storedIndex, view);
      const cells = this.#rowCache.get(view) ?? this.#emptyCells;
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
    this.#unsubscribe = fileStore.subscribe((file) => {
      if (file.headers.length !== this.columnWidths.length) {
        this.columnWidths = reconcileWidths(this.columnWidths, file.headers, (text) => this.#autoWidth(text));
      }
      this.file = file;
    });
  }

  destroy() {
    this.#unsubscribe();
    clearTimeout(this.#flashTimer);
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

  #changed() {
    this.cacheVersion++;
  }

  #updateFile(change) {
    this.#store.update((file) => ({ ...file, ...change(file) }));
  }

  /** Replaces the cache by rows at view rows 0, 1, …; `indices` null: each is its own stored row. */
  #reset(rows, indices) {
    this.#rowCache = new Map();
    this.#storedIndex = new Map();
    this.#loadingChunks = new Set();
    this.#generation++;
    storeRows(this.#rowCache, this.#storedIndex, 0, rows ?? [], indices, this.#filtersActive);
    this.#changed();
  }

  #emptyCache() {
    this.#reset([], null);
  }

  /** Asks for every chunk of the drawn rows that is neither cached nor on its way. */
  fetchMissing() {
    const cached = (row) => this.#rowCache.has(row);
    const loading = (start) => this.#loadingChunks.has(start);
    for (const start of missingChunks(this.firstRow, this.renderEnd, cached, loading)) this.#fetchChunk(start);
  }

  async #fetchChunk(start) {
    const loading = this.#loadingChunks;
    loading.add(start);
    try {
      const reply = await this.#invoke("fetch_rows", { start, count: CHUNK_SIZE });
      storeRows(this.#rowCache, this.#storedIndex, reply.start, reply.rows, reply.indices, this.#filtersActive);
      evict(this.#rowCache, start);
      this.#changed();
    } catch {
      // Dropped: the rows stay empty and are asked for again when next drawn.
    } finally {
      loading.delete(start);
      const waiting = this.#arrivals.get(start) ?? [];
      this.#arrivals.delete(start);
      waiting.forEach((resolve) => resolve());
    }
  }

  #knownStoredRow(row) {
    if (this.#storedIndex.has(row)) return this.#storedIndex.get(row);
    return this.#filtersActive ? null : row;
  }

  /**
   * The stored row of a view row. While filters are active and its index has not arrived,
   * waits for its chunk; null when it did not come or the rows were replaced meanwhile, so
   * that no command is sent with a guessed index.
   */
  async #storedRowFor(row) {
    const known = this.#knownStoredRow(row);
    if (known !== null) return known;
    const generation = this.#generation;
    const start = chunkStartOf(row);
    const arrived = new Promise((resolve) => {
      if (!this.#arrivals.has(start)) this.#arrivals.set(start, []);
      this.#arrivals.get(start).push(resolve);
    });
    if (!this.#loadingChunks.has(start)) this.#fetchChunk(start);
    await arrived;
    return generation === this.#generation ? this.#knownStoredRow(row) : null;
  }

  #refused(what, row) {
    this.#log(`${what}: the stored row of view row ${row} is not known; nothing sent`);
  }

  loadInitialRows(rows) {
    this.#reset(rows, null);
    this.columnWidths = this.headers.map((text) => this.#autoWidth(text));
    this.#scrollToTop();
    this.sortColumn = null;
    this.activeFilters = new Map();
    this.filterPopupCol = null;
    this.moveCursor(0, 0);
  }

  async reloadData(rows) {
    this.#reset(rows, null);
    this.sortColumn = null;
    this.selection = steps.deactivate(this.selection);
    await this.refreshFilterState();
  }

  applyFilterState(result) {
    this.#reset(result.initial_rows, result.initial_indices);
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
    this.#editGeneration = this.#generation;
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

  // ---- cell and header writes ----

  #beginWrite() {
    this.#pendingWrites++;
  }

  #endWrite() {
    this.#pendingWrites--;
    if (this.#pendingWrites === 0) {
      const waiting = this.#flushWaiters;
      this.#flushWaiters = [];
      waiting.forEach((resolve) => resolve());
    }
  }

  /**
   * Sends a cell or header write, counted until its reply. `applied` runs on success,
   * before a waiting save is released; what it starts later runs on its own.
   */
  async #write(command, args, applied) {
    this.#beginWrite();
    let follow = null;
    try {
      await this.#invoke(command, args);
      follow = applied();
    } catch (error) {
      this.#log(`${command} failed`, error);
    } finally {
      this.#endWrite();
    }
    try {
      await follow;
    } catch (error) {
      this.#log(`${command}: the filtered rows could not be refreshed`, error);
    }
  }

  /** Completes once no cell or header write is waiting for its reply; an open editor is committed first. */
  flushWrites() {
    if (this.#view.blurEditor() === "cell") this.moveCursor(this.selection.cursorRow, this.selection.cursorCol);
    if (this.#pendingWrites === 0) return Promise.resolve();
    return new Promise((resolve) => this.#flushWaiters.push(resolve));
  }

  /**
   * Commits a cell's text. `leaving`: the cell was removed while editing; when the rows
   * were replaced since its edit began, its row may be another document's now.
   */
  commitCell({ row, col, value }, { leaving = false } = {}) {
    if (leaving && this.#editGeneration !== this.#generation) {
      return this.#log(`update_cell: the rows were replaced while view row ${row} was edited; nothing sent`);
    }
    const stored = this.#knownStoredRow(row);
    if (stored !== null) return this.#sendCell(row, stored, col, value);
    // Filtered and the row's index still on its way: wait for it, counted as a pending
    // write so that a save waits too.
    this.#beginWrite();
    return this.#storedRowFor(row)
      .then((found) => (found === null ? this.#refused("update_cell", row) : this.#sendCell(row, found, col, value)))
      .finally(() => this.#endWrite());
  }

  #sendCell(row, stored, col, value) {
    const cells = this.#rowCache.get(row);
    if (cells) {
      const patched = [...cells];
      patched[col] = clipCellText(value);
      this.#rowCache.set(row, patched);
      this.#changed();
    }
    this.#store.markDirty();
    return this.#write("update_cell", { row: stored, col, value }, () => {
      this.#events.mutated();
      return this.refreshFilterState();
    });
  }

  /** A cell's whole text from the engine (the cache may hold only its prefix). */
  async wholeCellText(row, col) {
    return wholeCellText(await this.#invoke("fetch_rows", wholeCellArguments(row, col)), row);
  }

  renameHeader({ col, value }) {
    return this.#write("update_header", { col, value }, () => {
      this.#updateFile((file) => ({ headers: file.headers.map((text, index) => (index === col ? value : text)), isDirty: true }));
      this.#events.mutated();
    });
  }

  resizeColumn({ col, width }) {
    this.columnWidths = this.columnWidths.map((old, index) => (index === col ? width : old));
  }

  // ---- rows ----

  /** Runs a command; a failure goes to the console and answers undefined. */
  async #send(command, args) {
    try {
      return { value: await this.#invoke(command, args) };
    } catch (error) {
      this.#log(`${command} failed`, error);
      return undefined;
    }
  }

  async #refreshAfter(command) {
    try {
      await this.refreshFilterState();
    } catch (error) {
      this.#log(`${command}: the filtered rows could not be refreshed`, error);
    }
  }

  async addRow() {
    const reply = await this.#send("add_row");
    if (!reply) return;
    const count = reply.value;
    this.#rowCache.set(count - 1, Array(this.headers.length).fill(""));
    this.#changed();
    this.#updateFile(() => ({ totalRows: count, isDirty: true }));
    this.#events.mutated();
    this.#view.afterDraw(() => {
      const metrics = this.#view.metrics();
      if (!metrics) return;
      this.viewportHeight = metrics.clientHeight;
      this.scrolled(this.#view.scrollToBottom(), metrics.clientHeight);
    });
  }

  async deleteRow(row) {
    const stored = await this.#storedRowFor(row);
    if (stored === null) return this.#refused("delete_row", row);
    const reply = await this.#send("delete_row", { row: stored });
    if (!reply) return;
    // The engine keeps the last row: an unchanged count means nothing was deleted.
    if (reply.value >= this.file.totalRows) return;
    if (this.#filtersActive) {
      this.#updateFile(() => ({ isDirty: true }));
      await this.#refreshAfter("delete_row");
    } else {
      ({ rowCache: this.#rowCache, storedIndex: this.#storedIndex } = shiftAfterDelete(this.#rowCache, this.#storedIndex, row, stored));
      this.#changed();
      this.#updateFile(() => ({ totalRows: reply.value, isDirty: true }));
    }
    this.#deactivate();
    this.#events.deleted(`Row ${stored + 1} deleted`);
  }

  async duplicateRow(row) {
    const stored = await this.#storedRowFor(row);
    if (stored === null) return this.#refused("duplicate_row", row);
    const reply = await this.#send("duplicate_row", { row: stored });
    if (!reply) return;
    if (this.#filtersActive) {
      this.#updateFile(() => ({ isDirty: true }));
      await this.#refreshAfter("duplicate_row");
    } else {
      ({ rowCache: this.#rowCache, storedIndex: this.#storedIndex } = shiftAfterDuplicate(
        this.#rowCache,
        this.#storedIndex,
        row,
        stored,
      ));
      this.#changed();
      this.#updateFile(() => ({ totalRows: reply.value, isDirty: true }));
    }
    this.#deactivate();
    this.#events.mutated();
  }

  duplicateSelectedRow() {
    const row = this.selection.cursorRow;
    if (row >= 0 && row < this.viewCount) return this.duplicateRow(row);
  }

  // ---- columns ----

  async addColumn() {
    const reply = await this.#send("add_column");
    if (!reply) return;
    const headers = reply.value;
    changeEveryRow(this.#rowCache, (cells) => [...cells, ""]);
    this.#changed();
    this.columnWidths = [...this.columnWidths, this.#autoWidth(headers[headers.length - 1])];
    this.#updateFile(() => ({ headers, isDirty: true }));
    this.#events.mutated();
  }

  /** After a column deletion or move the engine has no filters left. */
  #dropFilters() {
    const had = this.#filtersActive;
    this.activeFilters = new Map();
    this.filterPopupCol = null;
    if (had) this.#emptyCache();
  }

  async deleteColumn(col) {
    const name = this.headers[col] ?? `Column ${col + 1}`;
    const reply = await this.#send("delete_column", { col });
    if (!reply) return;
    const headers = reply.value;
    // The engine keeps the last column: an unchanged list means nothing was deleted.
    if (headers.length === this.headers.length) return;
    changeEveryRow(this.#rowCache, (cells) => cells.filter((_, index) => index !== col));
    this.#changed();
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
    const reply = await this.#send("reorder_column", { from, to });
    if (!reply) return;
    this.columnWidths = moveItem(this.columnWidths, from, to);
    changeEveryRow(this.#rowCache, (cells) => moveItem(cells, from, to));
    this.#changed();
    const cursorCol = followMove(this.selection.cursorCol, from, to);
    this.selection = steps.deactivate({ ...this.selection, cursorCol });
    this.sortColumn = followMove(this.sortColumn, from, to);
    this.#dropFilters();
    this.#updateFile(() => ({ headers: reply.value, isDirty: true, filteredTotal: null }));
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
    const reply = await this.#send("sort_column", { col, ascending });
    if (!reply) return;
    this.sortColumn = col;
    this.sortAscending = ascending;
    this.#reset(reply.value.initial_rows, null);
    this.#updateFile(() => ({ totalRows: reply.value.total_rows, isDirty: true }));
    this.#deactivate();
    const refreshed = this.#refreshAfter("sort_column");
    this.#scrollToTop();
    this.#events.mutated();
    this.#events.reordered();
    await refreshed;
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
    const reply = await this.#send("set_filter", { column: col, op, value });
    if (!reply) return;
    this.activeFilters = new Map(this.activeFilters).set(col, { op, value });
    this.applyFilterState(reply.value);
    this.#deactivate();
    this.#scrollToTop();
  }

  async clearFilter({ col }) {
    const reply = await this.#send("clear_filter", { column: col });
    if (!reply) return;
    const filters = new Map(this.activeFilters);
    filters.delete(col);
    this.activeFilters = filters;
    this.applyFilterState(reply.value);
    this.#deactivate();
  }

  async clearAllFilters() {
    const reply = await this.#send("clear_all_filters");
    if (!reply) return;
    this.activeFilters = new Map();
    this.applyFilterState(reply.value);
    this.#deactivate();
  }

  // ---- clipboard ----

  #blockSize() {
    const { minRow, maxRow, minCol, maxCol } = this.bounds;
    return { rows: maxRow - minRow + 1, cols: maxCol - minCol + 1 };
  }

  async copySelection() {
    if (!this.hasSelection()) return null;
    const size = this.#blockSize();
    try {
      const text = await this.#invoke("copy_range", steps.rangeArguments(this.selection));
      await this.#clipboard.write(text);
      return size;
    } catch (error) {
      this.#log("copy failed", error);
      return null;
    }
  }

  async cutSelection() {
    if (!this.hasSelection()) return null;
    const size = this.#blockSize();
    const { minRow, minCol } = this.bounds;
    const reply = await this.#send("cut_range", steps.rangeArguments(this.selection));
    if (!reply) return null;
    const result = reply.value;
    let written = true;
    try {
      await this.#clipboard.write(result.tsv);
    } catch (error) {
      written = false;
      this.#log("cut: the clipboard could not be written", error);
    }
    // The cells are emptied whether or not the clipboard took the text: the page shows
    // that and offers the undo.
    if (result.cut) {
      this.#updateFile(() => ({ totalRows: result.total_rows, isDirty: true }));
      await this.#reloadAfter("cut_range", result.initial_rows);
      this.selection = { ...steps.moveCursor(this.selection, minRow, minCol), active: true };
      this.#events.mutated();
    }
    return written ? size : null;
  }

  async pasteFromClipboard() {
    if (!this.selection.active || this.headers.length === 0) return null;
    let text;
    try {
      text = await this.#clipboard.read();
    } catch (error) {
      this.#log("paste: the clipboard could not be read", error);
      return null;
    }
    if (!text) return null;
    const { minRow, maxRow, minCol, maxCol } = this.bounds;
    const reply = await this.#send("paste_range", {
      selStartRow: minRow,
      selEndRow: maxRow,
      selStartCol: minCol,
      selEndCol: maxCol,
      text,
    });
    if (!reply || !reply.value.pasted) return null;
    const result = reply.value;
    this.#updateFile(() => ({ totalRows: result.total_rows, isDirty: true }));
    await this.#reloadAfter("paste_range", result.initial_rows);
    const anchored = steps.moveCursor(this.selection, result.start_row, result.start_col);
    this.selection = steps.moveCursor(anchored, result.end_row, result.end_col, true);
    this.#events.mutated();
    return { rows: result.end_row - result.start_row + 1, cols: result.end_col - result.start_col + 1 };
  }

  async #reloadAfter(command, rows) {
    try {
      await this.reloadData(rows);
    } catch (error) {
      this.#log(`${command}: the filtered rows could not be refreshed`, error);
    }
  }
}
