// The search bar's state and steps, apart from its markup so that they run under test.
// Match rows are stored rows, exactly as search_csv answers them; they are passed on
// unchanged.

export const SEARCH_DELAY_MS = 120;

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
  matches = $state.raw([]);
  currentIndex = $state(-1);

  #invoke;
  #emit;
  #log;
  #timers;
  #delay;
  #pending = null;
  #sent = 0;
  #applied = 0;
  #closedAt = 0;
  #replacing = false;

  constructor({ invoke, emit, log = console.error, timers = globalThis, delay = SEARCH_DELAY_MS }) {
    this.#invoke = invoke;
    this.#emit = emit;
    this.#log = log;
    this.#timers = timers;
    this.#delay = delay;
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

  get current() {
    return this.matches[this.currentIndex];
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

  /** Runs one search now; resolves when its reply has been applied (or dropped). */
  async search(query = this.#query, caseSensitive = this.#caseSensitive) {
    // A blank query is answered here and now; a reply still to come for an earlier query
    // must not bring that query's matches back under the emptied field.
    const sequence = ++this.#sent;
    if (query.trim() === "") {
      this.#applied = sequence;
      this.#show([]);
      return;
    }
    this.#running += 1;
    try {
      const found = await this.#invoke("search_csv", { query, caseSensitive });
      // Replies come in the order sent; one sent before the bar was closed must not bring
      // its matches back into a closed bar.
      if (sequence <= this.#closedAt || sequence < this.#applied) return;
      this.#applied = sequence;
      this.#show(Array.isArray(found) ? found : []);
    } catch (error) {
      this.#log(error);
    } finally {
      this.#running -= 1;
    }
  }

  #show(found) {
    this.matches = found;
    this.currentIndex = found.length > 0 ? 0 : -1;
    this.#emit("matches", found);
  }

  next() {
    this.#step(1);
  }

  prev() {
    this.#step(-1);
  }

  #step(delta) {
    const count = this.matches.length;
    if (count === 0) return;
    this.currentIndex = wrapIndex(this.currentIndex, delta, count);
    this.#emit("matches", this.matches);
    this.#emit("navigate", this.current);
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
      this.#log(error);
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
    this.matches = [];
    this.currentIndex = -1;
    this.#emit("matches", []);
    this.#emit("close");
  }
}
