// The steps on the grid's row cache (view row → cells) and its index map (view row →
// stored row); RowCache (rowCache.js) holds the two maps and takes these steps.
//
// A view row without an index entry counts as its own stored row. Without filters that
// is always true, so only entries that differ from their row are kept; while filters are
// active every index that arrived is kept, so that a row whose index has not arrived can
// be told apart (its stored row is not guessed).

import { CHUNK_SIZE, CHUNKS_KEPT } from "./constants.js";
import { chunkStartOf } from "./rows.js";

/**
 * Stores rows at view rows start, start + 1, … with their stored rows.
 * @param {number[] | null} indices the stored row of each, or null when each is its own
 *   (such rows get no entry, so while filters are active their index counts as unknown)
 * @param {boolean} keepAll keep entries equal to their row too (filters are active)
 */
export function storeRows(rowCache, storedIndex, start, rows, indices, keepAll) {
  for (let k = 0; k < rows.length; k++) {
    const row = start + k;
    rowCache.set(row, rows[k]);
    const stored = indices ? indices[k] : row;
    if (indices && (keepAll || stored !== row)) storedIndex.set(row, stored);
    else storedIndex.delete(row);
  }
}

export function storedRowOf(storedIndex, row) {
  return storedIndex.get(row) ?? row;
}

/**
 * The chunks to drop after chunk `arrived` came in: all but the CHUNKS_KEPT nearest to it
 * (the lower start first at equal distance), only when more than CHUNKS_KEPT chunks hold
 * more than CHUNKS_KEPT × CHUNK_SIZE rows.
 */
export function evictionVictims(rowCount, chunkStarts, arrived) {
  if (rowCount <= CHUNKS_KEPT * CHUNK_SIZE) return [];
  const starts = [...new Set(chunkStarts)];
  if (starts.length <= CHUNKS_KEPT) return [];
  starts.sort((a, b) => Math.abs(a - arrived) - Math.abs(b - arrived) || a - b);
  return starts.slice(CHUNKS_KEPT);
}

/** Drops the far chunks' rows from the cache; the index map keeps its entries. Returns whether any went. */
export function evict(rowCache, arrived) {
  if (rowCache.size <= CHUNKS_KEPT * CHUNK_SIZE) return false;
  const starts = new Set();
  for (const row of rowCache.keys()) starts.add(chunkStartOf(row));
  const victims = evictionVictims(rowCache.size, starts, arrived);
  for (const start of victims) {
    for (let row = start; row < start + CHUNK_SIZE; row++) rowCache.delete(row);
  }
  return victims.length > 0;
}

/** Both maps as they are after view row `row` (stored row `stored`) was deleted, without filters. */
export function shiftAfterDelete(rowCache, storedIndex, row, stored) {
  const shiftRow = (r) => (r > row ? r - 1 : r);
  const shiftStored = (s) => (s > stored ? s - 1 : s);
  return rebuild(rowCache, storedIndex, row, shiftRow, shiftStored, null);
}

/**
 * Both maps as they are after view row `row` (stored row `stored`) was duplicated, without
 * filters: later rows move down by one and the copy takes the place below the original.
 */
export function shiftAfterDuplicate(rowCache, storedIndex, row, stored) {
  const shiftRow = (r) => (r > row ? r + 1 : r);
  const shiftStored = (s) => (s > stored ? s + 1 : s);
  const copy = rowCache.has(row) ? { row: row + 1, cells: [...rowCache.get(row)], stored: stored + 1 } : null;
  return rebuild(rowCache, storedIndex, null, shiftRow, shiftStored, copy);
}

function rebuild(rowCache, storedIndex, dropped, shiftRow, shiftStored, copy) {
  const rows = new Map();
  const indices = new Map();
  // Only used without filters, where an entry equal to its row is left out.
  const place = (row, stored) => {
    if (stored !== row) indices.set(row, stored);
  };
  for (const [r, cells] of rowCache) {
    if (r === dropped) continue;
    rows.set(shiftRow(r), cells);
    place(shiftRow(r), shiftStored(storedRowOf(storedIndex, r)));
  }
  for (const [r, s] of storedIndex) {
    if (r === dropped || rowCache.has(r)) continue;
    place(shiftRow(r), shiftStored(s));
  }
  if (copy) {
    rows.set(copy.row, copy.cells);
    place(copy.row, copy.stored);
  }
  return { rowCache: rows, storedIndex: indices };
}

/** A copy of a list with the item at `from` moved to index `to` (its index afterwards). */
export function moveItem(list, from, to) {
  const moved = [...list];
  const [item] = moved.splice(from, 1);
  moved.splice(to, 0, item);
  return moved;
}

/** Replaces every cached row by `change(cells)`. */
export function changeEveryRow(rowCache, change) {
  for (const [row, cells] of rowCache) rowCache.set(row, change(cells));
}
