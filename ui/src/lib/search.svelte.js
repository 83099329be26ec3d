// The search bar's state and steps, apart from its markup so that they run under test.
// Match rows are stored rows, exactly as search_csv answers them; they are passed on
// unchanged. The match list comes in slices (matchList.js): the count and the first
// slice at once, the rest in the background a few slices a call once the count has been
// painted, so that no reply holds the window for long; a match not loaded yet is fetched
// when it is stepped to.

import { MatchList, NO_MATCHES, SLICES_A_CALL, SLICE_SIZE, sliceArgs } from "./matchList.js";

export const SEARCH_DELAY_MS = 120;

/** The background load reports its progress ("progress") at most this often. */
export const PROGRESS_MS = 250;

// Runs `step` once the next frame has been painted, so that the first slice's marks and
// count are drawn before the rest of the list is asked for; a window that paints no frames
// (minimised) runs it a moment later.
const PAINT_WAIT_MS = 250;
const afterNextPaint = (timers) => (step) => {
  let ran = false;
  const once = () => {
    if (ran) return;
    ran = true;
    step();
  };
  globalThis.requestAnimationFrame?.(() => timers.setTimeout(once, 0));
  timers.setTimeout(once, PAINT_WAIT_MS);
};

/** The label beside the search field: "…", "No results", "3 / 12" or nothing. */
export function matchLabel({ searching, query, matches, currentIndex }) {
  if (searching) return "…";
  if (matches.length > 0) return `${currentIndex + 1} / ${matches.length}`;
  return query !== "" ? "No results" : "";
}

/** The field and the label turn red: a finished search of a non-empty query found nothing. */
export function hasNoResults({ searching, query, matches }) {
  return !searching && query !== "" && matches.length === 0;
}

/** The position `delta` steps from `index` in a list of `count`, wrapping at both ends. */
export function wrapIndex(index, delta, count) {
  return (((index + delta) % count) + count) % count;
}

/**
 * One search session for the life of the page (it survives hiding the bar).
 * `invoke(command, args)` calls the engine; `emit(event, detail)` reports "matches",
 * "navigate", "replaced" and "close". Engine failures go to `log` and change nothing.
 */
export class SearchSession {
  #query = $state("");
  #caseSensitive = $state(false);
  #running = $state(0);
  replacement = $state("");
  replaceOpen = $state(false);
  matches = $state.raw(NO_MATCHES);
  currentIndex = $state(-1);

  #invoke;
  #emit;
  #log;
  #report;
  #timers;
  #delay;
  #pending = null;
  #sent = 0;
  #applied = 0;
  #closedAt = 0;
  #replacing = false;
  #sliceSize;
  #slicesACall;
  #afterPaint;
  #now;
  #slices = new Map(); // slice -> its call under way, for #slicesOf
  #slicesOf = null;
  #shownFor = { query: "", caseSensitive: false }; // what the shown list was searched with
  #stepsTaken = 0;

  constructor({
    invoke,
    emit,
    log = console.error,
    // A replacement the user asked for that failed (failures.js); the rest only log.
    report = (what, error) => log(what, error),
    timers = globalThis,
    delay = SEARCH_DELAY_MS,
    sliceSize = SLICE_SIZE,
    slicesACall = SLICES_A_CALL,
    afterPaint = afterNextPaint(timers),
    now = () => Date.now(),
  }) {
    this.#invoke = invoke;
    this.#emit = emit;
    this.#log = log;
    this.#report = report;
    this.#timers = timers;
    this.#delay = delay;
    this.#sliceSize = sliceSize;
    this.#slicesACall = slicesACall;
    this.#afterPaint = afterPaint;
    this.#now = now;
  }

  get query() {
    return this.#query;
  }

  set query(text) {
    if (text === this.#query) return;
    this.#query = text;
    this.schedule();
  }

  get caseSensitive() {
    return this.#caseSensitive;
  }

  get searching() {
    return this.#running > 0;
  }

  get label() {
    return matchLabel(this);
  }

  get noResults() {
    return hasNoResults(this);
  }

  /** The current match {row, col, index}; undefined when there is none or it is still on its way. */
  get current() {
    return this.matches.at(this.currentIndex) ?? undefined;
  }

  toggleCase() {
    this.#caseSensitive = !this.#caseSensitive;
    this.schedule();
  }

  toggleReplace() {
    this.replaceOpen = !this.replaceOpen;
  }

  /** Restarts the wait: the search runs with the query and case flag of this moment. */
  schedule() {
    if (this.#pending !== null) this.#timers.clearTimeout(this.#pending);
    const query = this.#query;
    const caseSensitive = this.#caseSensitive;
    this.#pending = this.#timers.setTimeout(() => {
      this.#pending = null;
      this.search(query, caseSensitive);
    }, this.#delay);
  }

  /** Runs one search now; resolves when its first slice has been applied (or dropped). */
  async search(query = this.#query, caseSensitive = this.#caseSensitive) {
    // A blank query is answered here and now; a reply still to come for an earlier query
    // must not bring that query's matches back under the emptied field.
    const sequence = ++this.#sent;
    if (query.trim() === "") {
      this.#applied = sequence;
      this.#show(NO_MATCHES);
      return;
    }
    this.#running += 1;
    let list = null;
    try {
      const found = await this.#invoke("search_csv", sliceArgs(query, caseSensitive, 0, this.#sliceSize));
      // Replies come in the order sent; one sent before the bar was closed must not bring
      // its matches back into a closed bar.
      if (sequence <= this.#closedAt || sequence < this.#applied) return;
      this.#applied = sequence;
      list = MatchList.fromReply(found, this.#sliceSize);
      this.#shownFor = { query, caseSensitive };
      this.#show(list);
    } catch (error) {
      this.#log(error);
    } finally {
      this.#running -= 1;
    }
    if (list && !list.complete) this.#afterPaint(() => this.#loadRest(list, query, caseSensitive, sequence));
  }

  // Whether `list`, found by search `sequence`, is still the one shown and no search has
  // been sent since (a slice asked for now would make the engine search its query again).
  #stillShown(list, sequence) {
    return this.matches === list && this.#sent === sequence;
  }

  // Loads `count` slices of the shown list from slice `slice` (once, however often they
  // are asked for from there). A reply from another search means the document changed
  // under the list: it is searched again.
  #loadSlice(list, query, caseSensitive, sequence, slice, count = 1) {
    if (this.#slicesOf !== list) {
      this.#slices = new Map();
      this.#slicesOf = list;
    }
    const slices = this.#slices;
    const under = slices.get(slice);
    if (under) return under;
    const loading = (async () => {
      const reply = await this.#invoke("search_csv", sliceArgs(query, caseSensitive, slice, this.#sliceSize, count));
      if (!this.#stillShown(list, sequence)) return false;
      if (list.take(reply)) return true;
      this.search(query, caseSensitive);
      return false;
    })().finally(() => slices.delete(slice));
    slices.set(slice, loading);
    return loading;
  }

  async #loadRest(list, query, caseSensitive, sequence) {
    let reported = this.#now();
    try {
      while (this.#stillShown(list, sequence) && !list.complete) {
        const slice = list.nextMissingSlice();
        const count = list.missingFrom(slice, this.#slicesACall);
        if (!(await this.#loadSlice(list, query, caseSensitive, sequence, slice, count))) return;
        if (this.#stillShown(list, sequence) && (list.complete || this.#now() - reported >= PROGRESS_MS)) {
          reported = this.#now();
          this.#emit("progress", list);
        }
      }
    } catch (error) {
      this.#log(error);
    }
  }

  #show(found) {
    this.matches = found;
    this.currentIndex = found.length > 0 ? 0 : -1;
    this.#emit("matches", found);
  }

  next() {
    return this.#step(1);
  }

  prev() {
    return this.#step(-1);
  }

  // The index moves at once (the label follows every press); "navigate" waits for the
  // match's slice when it is not loaded yet, and is dropped when a later step came first.
  async #step(delta) {
    const list = this.matches;
    const count = list.length;
    if (count === 0) return;
    this.currentIndex = wrapIndex(this.currentIndex, delta, count);
    const index = this.currentIndex;
    const step = ++this.#stepsTaken;
    if (!list.isLoaded(index)) {
      // The list's own query: the field may already hold the next one, still waiting.
      const { query, caseSensitive } = this.#shownFor;
      try {
        await this.#loadSlice(list, query, caseSensitive, this.#sent, list.sliceOf(index));
      } catch (error) {
        this.#log(error);
        return;
      }
    }
    if (step !== this.#stepsTaken || this.matches !== list || !list.isLoaded(index)) return;
    this.#emit("matches", list);
    this.#emit("navigate", list.at(index));
  }

  /** Replaces the current match, searches again at once and makes the first one left current. */
  async replaceCurrent() {
    const match = this.current;
    if (match === undefined) return;
    const replaced = await this.#replace("replace_one", {
      row: match.row,
      col: match.col,
      find: this.#query,
      replace: this.replacement,
      caseSensitive: this.#caseSensitive,
    });
    if (replaced && this.current !== undefined) this.#emit("navigate", this.current);
  }

  /** Replaces every match in the table, whether the bar has found any or not. */
  async replaceAll() {
    await this.#replace("replace_all", {
      find: this.#query,
      replace: this.replacement,
      caseSensitive: this.#caseSensitive,
    });
  }

  // A second replacement sent before the first one's new search is back would act on the
  // old current match, the cell just replaced: such presses are ignored.
  async #replace(command, args) {
    if (this.#replacing) return false;
    this.#replacing = true;
    try {
      const result = await this.#invoke(command, args);
      if (!(result?.count > 0)) return false;
      this.#emit("replaced", result);
      await this.search();
      return true;
    } catch (error) {
      this.#report(command, error);
      return false;
    } finally {
      this.#replacing = false;
    }
  }

  /** Empties both fields and the matches; the case flag and the replace row stay. */
  close() {
    this.#closedAt = this.#sent;
    this.query = "";
    this.replacement = "";
    this.matches = NO_MATCHES;
    this.currentIndex = -1;
    this.#emit("matches", NO_MATCHES);
    this.#emit("close");
  }
}
