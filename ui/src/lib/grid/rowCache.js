// The grid's row cache as one object: the cells of the view rows fetched so far and their
// stored rows (the maps of cache.js), the chunks on their way, and the wait for a stored
// row whose index has not arrived. It knows nothing of scrolling or of the page: the model
// tells it which rows are drawn and whether filters are active.

import { changeEveryRow, evict, shiftAfterDelete, shiftAfterDuplicate, storeRows, storedRowOf } from "./cache.js";
import { CHUNK_SIZE } from "./constants.js";
import { chunkStartOf, missingChunks } from "./rows.js";

export class RowCache {
  #invoke;
  #filtersActive;
  #changed;

  #rows = new Map();
  #storedIndex = new Map();
  #loadingChunks = new Set();
  /** chunk start → callers waiting for that chunk's reply */
  #arrivals = new Map();
  #generation = 0;

  /**
   * @param {{invoke: (command: string, args?: object) => Promise<any>, filtersActive: () => boolean,
   *          changed: () => void}} parts `changed` runs after every change of the rows or the index map
   */
  constructor({ invoke, filtersActive, changed }) {
    this.#invoke = invoke;
    this.#filtersActive = filtersActive;
    this.#changed = changed;
  }

  /** Counts the resets, so that a step that waited can tell the rows it waited for were replaced. */
  get generation() {
    return this.#generation;
  }

  /** The cached cells of a view row, or undefined. */
  cells(row) {
    return this.#rows.get(row);
  }

  /** The stored row to number a view row by: its index entry, or itself. */
  storedRowOf(row) {
    return storedRowOf(this.#storedIndex, row);
  }

  /** Replaces everything by rows at view rows 0, 1, …; `indices` null: each is its own stored row. */
  reset(rows, indices) {
    this.#rows = new Map();
    this.#storedIndex = new Map();
    this.#loadingChunks = new Set();
    this.#generation++;
    storeRows(this.#rows, this.#storedIndex, 0, rows ?? [], indices, this.#filtersActive());
    this.#changed();
  }

  /** Asks for every chunk of view rows firstRow..renderEnd − 1 that is neither cached nor on its way. */
  fetchMissing(firstRow, renderEnd) {
    const cached = (row) => this.#rows.has(row);
    const loading = (start) => this.#loadingChunks.has(start);
    for (const start of missingChunks(firstRow, renderEnd, cached, loading)) this.#fetchChunk(start);
  }

  async #fetchChunk(start) {
    // A reset meanwhile replaces the set: the reply then counts for nothing on its way.
    const loading = this.#loadingChunks;
    loading.add(start);
    try {
      const reply = await this.#invoke("fetch_rows", { start, count: CHUNK_SIZE });
      storeRows(this.#rows, this.#storedIndex, reply.start, reply.rows, reply.indices, this.#filtersActive());
      evict(this.#rows, start);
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

  /** The stored row of a view row as far as known: null while filters are active and its index has not arrived. */
  knownStoredRow(row) {
    if (this.#storedIndex.has(row)) return this.#storedIndex.get(row);
    return this.#filtersActive() ? null : row;
  }

  /**
   * The stored row of a view row. While filters are active and its index has not arrived,
   * waits for its chunk; null when it did not come or the rows were replaced meanwhile, so
   * that no command is sent with a guessed index.
   */
  async storedRowFor(row) {
    const known = this.knownStoredRow(row);
    if (known !== null) return known;
    const generation = this.#generation;
    const start = chunkStartOf(row);
    const arrived = new Promise((resolve) => {
      if (!this.#arrivals.has(start)) this.#arrivals.set(start, []);
      this.#arrivals.get(start).push(resolve);
    });
    if (!this.#loadingChunks.has(start)) this.#fetchChunk(start);
    await arrived;
    return generation === this.#generation ? this.knownStoredRow(row) : null;
  }

  /** Shows `text` in a cached cell at once (a row not cached stays so). */
  patchCell(row, col, text) {
    const cells = this.#rows.get(row);
    if (!cells) return;
    const patched = [...cells];
    patched[col] = text;
    this.#rows.set(row, patched);
    this.#changed();
  }

  /** Caches the cells of one view row (a row just added). */
  setRow(row, cells) {
    this.#rows.set(row, cells);
    this.#changed();
  }

  /** Replaces every cached row by `change(cells)` (a column added, deleted or moved). */
  changeEveryRow(change) {
    changeEveryRow(this.#rows, change);
    this.#changed();
  }

  /** Follows the deletion of view row `row` (stored row `stored`) in place; only without filters. */
  rowDeleted(row, stored) {
    this.#replaceMaps(shiftAfterDelete(this.#rows, this.#storedIndex, row, stored));
  }

  /** Follows the duplication of view row `row` (stored row `stored`) in place; only without filters. */
  rowDuplicated(row, stored) {
    this.#replaceMaps(shiftAfterDuplicate(this.#rows, this.#storedIndex, row, stored));
  }

  #replaceMaps({ rowCache, storedIndex }) {
    this.#rows = rowCache;
    this.#storedIndex = storedIndex;
    this.#changed();
  }
}
