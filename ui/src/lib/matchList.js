// The search's match list as the page holds it: two typed arrays a slice (the stored row and
// the column of each match, 5 to 8 bytes a match), made as search_csv's compact replies
// arrive. Millions of matches never travel or live as one object each, and no array is
// sized for the whole list: one of tens of millions of matches, made when the first slice
// lands, held the page for a frame or two on a loaded machine.

/**
 * Matches a slice: the first reply and a step to a match far ahead ask for one, which is
 * decoded in a millisecond or two even on a busy machine, with the frame of the count.
 */
export const SLICE_SIZE = 8192;

/** Slices the background load asks for a call: a few hundred kilobytes of reply. */
export const SLICES_A_CALL = 8;

/** The `search_csv` arguments for `slices` slices of the list of `query`, from slice `slice`. */
export const sliceArgs = (query, caseSensitive, slice, sliceSize = SLICE_SIZE, slices = 1) => ({
  query,
  caseSensitive,
  from: slice * sliceSize,
  count: slices * sliceSize,
});

// The digits of a slice's "cells" text (base64url's alphabet), by character code.
const DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const DIGIT_OF = new Int8Array(128).fill(-1);
for (let i = 0; i < DIGITS.length; i++) DIGIT_OF[DIGITS.charCodeAt(i)] = i;

/**
 * Decodes `count` matches from a slice's "cells" text into `rows` and `cols` from
 * position `at`: for each match its row's step from the one before (the first from 0) and
 * its column, each a number in digits of 5 bits, lowest first, 32 added to every digit
 * but the last. Answers the largest column read, or -1 when the text is not exactly that
 * many matches.
 */
export function decodeCells(text, count, rows, cols, at) {
  let position = 0;
  let row = 0;
  let widest = 0;
  const number = () => {
    let value = 0;
    let scale = 1;
    while (position < text.length) {
      const code = text.charCodeAt(position++);
      const digit = code < 128 ? DIGIT_OF[code] : -1;
      if (digit < 0) return -1;
      value += (digit & 31) * scale;
      if (digit < 32) return value;
      scale *= 32;
    }
    return -1;
  };
  for (let k = 0; k < count; k++) {
    const step = number();
    const col = number();
    if (step < 0 || col < 0) return -1;
    row += step;
    rows[at + k] = row;
    cols[at + k] = col;
    if (col > widest) widest = col;
  }
  return position === text.length ? widest : -1;
}

// The narrowest array type that holds column `col`: most tables have few columns, so the
// columns usually take one byte a match.
const columnArrayFor = (col) => (col < 256 ? Uint8Array : col < 65536 ? Uint16Array : Uint32Array);

// A reply is decoded here first, then each of its slices copied out, the columns in the
// narrowest type that holds them.
let decodedRows = new Uint32Array(0);
let decodedCols = new Uint32Array(0);

// (row, col) before (otherRow, otherCol) in row-major order.
const before = (row, col, otherRow, otherCol) => row < otherRow || (row === otherRow && col < otherCol);

export class MatchList {
  /**
   * A list of `total` matches, found by the engine's search `id`. `slices[s]` holds slice
   * s's matches ({rows, cols}) once it is loaded; the others read as not known.
   */
  constructor(total = 0, id = 0, sliceSize = SLICE_SIZE) {
    this.total = total;
    this.id = id;
    this.sliceSize = sliceSize;
    this.sliceCount = Math.ceil(total / sliceSize);
    this.slices = Array(this.sliceCount).fill(null);
    // Matches 0 .. prefix - 1 are all loaded: the part that is searched by position.
    this.prefix = 0;
    // Slices loaded beyond the prefix (to step to a match far ahead), in no order.
    this.ahead = [];
  }

  /** The list a first slice starts, with that slice in it. */
  static fromReply(reply, sliceSize = SLICE_SIZE) {
    const list = new MatchList(reply.total, reply.id, sliceSize);
    list.take(reply);
    return list;
  }

  get length() {
    return this.total;
  }

  get complete() {
    return this.prefix === this.total;
  }

  /**
   * Decodes a compact search_csv reply of one or more whole slices into their arrays.
   * False, and nothing taken, when it comes from another search (the document changed, so
   * the engine searched again) or is not a run of whole slices of this list.
   */
  take(reply) {
    if (reply.id !== this.id || reply.total !== this.total) return false;
    const { from, count, cells } = reply;
    const first = from / this.sliceSize;
    const end = from + count;
    const whole = Number.isInteger(count) && count > 0 && end <= this.total && (end % this.sliceSize === 0 || end === this.total);
    if (!Number.isInteger(first) || first < 0 || !whole) return false;
    if (typeof cells !== "string") return false;
    if (decodedRows.length < count) {
      decodedRows = new Uint32Array(count);
      decodedCols = new Uint32Array(count);
    }
    if (decodeCells(cells, count, decodedRows, decodedCols, 0) < 0) return false;
    for (let slice = first, at = 0; at < count; slice++, at += this.sliceSize) {
      if (this.slices[slice]) continue;
      const size = Math.min(this.sliceSize, count - at);
      const cols = decodedCols.subarray(at, at + size);
      let widest = 0;
      for (let k = 0; k < size; k++) if (cols[k] > widest) widest = cols[k];
      this.slices[slice] = { rows: decodedRows.slice(at, at + size), cols: new (columnArrayFor(widest))(cols) };
      this.ahead.push(slice);
    }
    this.#advancePrefix();
    return true;
  }

  /** The bytes the loaded slices hold. */
  get byteLength() {
    return this.slices.reduce((sum, slice) => sum + (slice ? slice.rows.byteLength + slice.cols.byteLength : 0), 0);
  }

  #advancePrefix() {
    let slice = this.prefix / this.sliceSize;
    while (slice < this.sliceCount && this.slices[slice]) slice++;
    this.prefix = Math.min(this.total, slice * this.sliceSize);
    this.ahead = this.ahead.filter((s) => s * this.sliceSize >= this.prefix);
  }

  sliceOf(index) {
    return Math.floor(index / this.sliceSize);
  }

  isLoaded(index) {
    return index >= 0 && index < this.total && this.slices[this.sliceOf(index)] !== null;
  }

  /** The stored row of loaded match `index`. */
  rowAt(index) {
    const slice = this.sliceOf(index);
    return this.slices[slice].rows[index - slice * this.sliceSize];
  }

  /** The column of loaded match `index`. */
  colAt(index) {
    const slice = this.sliceOf(index);
    return this.slices[slice].cols[index - slice * this.sliceSize];
  }

  /** The first slice not loaded yet, or -1 when all are. */
  nextMissingSlice() {
    return this.complete ? -1 : this.prefix / this.sliceSize;
  }

  /** How many slices from `slice` on, `most` at the most, are not loaded yet. */
  missingFrom(slice, most) {
    let count = 0;
    while (count < most && slice + count < this.sliceCount && !this.slices[slice + count]) count++;
    return count;
  }

  /** Match `index` as {row, col, index}, or null while its slice is not loaded. */
  at(index) {
    if (!this.isLoaded(index)) return null;
    return { row: this.rowAt(index), col: this.colAt(index), index };
  }

  // The first index in [low, high) whose match is not before (row, col); the range must
  // be loaded.
  #lowerBound(row, col, low, high) {
    while (low < high) {
      const middle = (low + high) >>> 1;
      if (before(this.rowAt(middle), this.colAt(middle), row, col)) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  #findIn(row, col, low, high) {
    const at = this.#lowerBound(row, col, low, high);
    return at < high && this.rowAt(at) === row && this.colAt(at) === col ? at : -1;
  }

  /** The index of the match at (row, col) among the loaded ones, or -1. */
  indexOf(row, col) {
    const found = this.#findIn(row, col, 0, this.prefix);
    if (found >= 0) return found;
    for (const slice of this.ahead) {
      const start = slice * this.sliceSize;
      const inSlice = this.#findIn(row, col, start, Math.min(this.total, start + this.sliceSize));
      if (inSlice >= 0) return inSlice;
    }
    return -1;
  }

  /** Whether (row, col), a stored row and a column, is a loaded match. */
  contains(row, col) {
    return this.indexOf(row, col) >= 0;
  }

  /**
   * The index of the first loaded match in a stored row at or after `row`, searched over
   * the loaded prefix only (the matches after it are not known in order yet).
   */
  firstAtOrAfterRow(row) {
    return this.#lowerBound(row, 0, 0, this.prefix);
  }
}

/** The empty list: what a blank query, a closed bar and a failed first search show. */
export const NO_MATCHES = new MatchList();

/**
 * The Grid's `matchSet` for a list without a filter (view row = stored row): it answers
 * `has("row-col")` like the set of every match's text would, from the typed arrays, for
 * the cells the grid renders. A new one is made whenever more of the list is loaded, so
 * the grid asks again.
 */
export function matchMarks(list) {
  return {
    has(key) {
      const dash = key.indexOf("-");
      if (dash <= 0 || dash === key.length - 1) return false;
      const row = Number(key.slice(0, dash));
      const col = Number(key.slice(dash + 1));
      return Number.isInteger(row) && Number.isInteger(col) && list.contains(row, col);
    },
  };
}
