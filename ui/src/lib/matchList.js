// The search's match list as the page holds it: two typed arrays (the stored row and the
// column of each match, 8 bytes a match), filled slice by slice from search_csv's compact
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
    this.cols = new Uint32Array(total);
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
    const { from, row_steps: steps, cols } = reply;
    const slice = from / this.sliceSize;
    const expected = Math.min(this.sliceSize, this.total - from);
    if (!Number.isInteger(slice) || slice >= this.sliceCount || cols.length !== expected || steps.length !== expected) {
      return false;
    }
    if (this.loadedSlices[slice]) return true;
    let row = 0;
    for (let k = 0; k < cols.length; k++) {
      row += steps[k];
      this.rows[from + k] = row;
      this.cols[from + k] = cols[k];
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
