// The search's match list as the page holds it: two typed arrays (the stored row and the
// column of each match, 5 to 8 bytes a match), filled slice by slice from search_csv's compact
// replies. Millions of matches never travel or live as one object each.

/** Matches asked for per search_csv call: a few hundred kilobytes of reply, decoded in a few ms. */
export const SLICE_SIZE = 65536;

/** The `search_csv` arguments for slice `slice` of the list of `query`. */
export const sliceArgs = (query, caseSensitive, slice, sliceSize = SLICE_SIZE) => ({
  query,
  caseSensitive,
  from: slice * sliceSize,
  count: sliceSize,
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

// (row, col) before (otherRow, otherCol) in row-major order.
const before = (row, col, otherRow, otherCol) => row < otherRow || (row === otherRow && col < otherCol);

export class MatchList {
  /**
   * A list of `total` matches, found by the engine's search `id`. `rows` and `cols` hold
   * the matches of the slices loaded so far; the others read as not known.
   */
  constructor(total = 0, id = 0, sliceSize = SLICE_SIZE) {
    this.total = total;
    this.id = id;
    this.sliceSize = sliceSize;
    this.rows = new Uint32Array(total);
    this.cols = new Uint8Array(total); // widened when a wider column arrives
    this.sliceCount = Math.ceil(total / sliceSize);
    this.loadedSlices = new Uint8Array(this.sliceCount);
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
   * Decodes a compact search_csv reply into place. False, and nothing taken, when it comes
   * from another search (the document changed, so the engine searched again) or is not
   * one whole slice of this list.
   */
  take(reply) {
    if (reply.id !== this.id || reply.total !== this.total) return false;
    const { from, count, cells } = reply;
    const slice = from / this.sliceSize;
    if (!Number.isInteger(slice) || slice >= this.sliceCount || count !== Math.min(this.sliceSize, this.total - from)) {
      return false;
    }
    if (this.loadedSlices[slice]) return true;
    // Decoded in place: a text that breaks off leaves its slice unloaded, so what it wrote
    // is never read.
    if (typeof cells !== "string") return false;
    const widest = decodeCells(cells, count, this.rows, this.cols, from);
    if (widest < 0) return false;
    const wider = columnArrayFor(widest);
    if (wider.BYTES_PER_ELEMENT > this.cols.BYTES_PER_ELEMENT) {
      const cols = new wider(this.total);
      cols.set(this.cols);
      this.cols = cols;
      decodeCells(cells, count, this.rows, this.cols, from);
    }
    this.loadedSlices[slice] = 1;
    this.ahead.push(slice);
    this.#advancePrefix();
    return true;
  }

  #advancePrefix() {
    let slice = this.prefix / this.sliceSize;
    while (slice < this.sliceCount && this.loadedSlices[slice]) slice++;
    this.prefix = Math.min(this.total, slice * this.sliceSize);
    this.ahead = this.ahead.filter((s) => s * this.sliceSize >= this.prefix);
  }

  sliceOf(index) {
    return Math.floor(index / this.sliceSize);
  }

  isLoaded(index) {
    return index >= 0 && index < this.total && this.loadedSlices[this.sliceOf(index)] === 1;
  }

  /** The first slice not loaded yet, or -1 when all are. */
  nextMissingSlice() {
    return this.complete ? -1 : this.prefix / this.sliceSize;
  }

  /** Match `index` as {row, col, index}, or null while its slice is not loaded. */
  at(index) {
    if (!this.isLoaded(index)) return null;
    return { row: this.rows[index], col: this.cols[index], index };
  }

  // The first index in [low, high) whose match is not before (row, col); the range must
  // be loaded.
  #lowerBound(row, col, low, high) {
    while (low < high) {
      const middle = (low + high) >>> 1;
      if (before(this.rows[middle], this.cols[middle], row, col)) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  #findIn(row, col, low, high) {
    const at = this.#lowerBound(row, col, low, high);
    return at < high && this.rows[at] === row && this.cols[at] === col ? at : -1;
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
