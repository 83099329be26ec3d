// Where the grid shows the search matches. Search answers with stored rows; the grid marks
// and selects view rows. Without a filter the two are the same. With one, a stored row is
// looked up in the filtered view, which lists stored rows in ascending order: a binary
// search over fetch_rows replies of one row each. A match in a row that the filter hides
// is neither marked nor selected, so that no other row ever looks like a match. The
// matches are a MatchList (matchList.js): marks are worked out for the rows that are
// shown, never as a set of every match.

import { matchMarks } from "./matchList.js";

export const matchKey = (row, col) => `${row}-${col}`;

export const HIDDEN_MATCH_NOTE = "Match is in a row hidden by a filter";

// View rows around a located match whose marks are worked out; the grid scrolls to the
// match it selects, so this covers what it renders around it.
export const MARK_RADIUS = 100;

/**
 * `fetchRows(start, count)` resolves to a ChunkResult; `show({matchSet, currentMatch})`
 * gives the grid its marks; `select(row, col)` moves its cursor (view rows throughout);
 * `hidden(match)` is told when the current match lies in a row the filter hides.
 */
export function createMatchPlacement({ fetchRows, show, select, hidden = () => {} }) {
  let generation = 0;
  let centre = 0;
  let last = { matches: null, current: null };

  async function storedAt(position) {
    const chunk = await fetchRows(position, 1);
    return chunk.start === position && chunk.indices.length > 0 ? chunk.indices[0] : null;
  }

  // The view row of stored row `stored`, or null when the filter hides it. A view of
  // `length` rows out of `total` stored ones holds, at position p, a stored row between p
  // and p + (total - length): that bounds the search.
  async function locate(stored, length, total) {
    let low = Math.max(0, stored - (total - length));
    let high = Math.min(stored + 1, length);
    while (low < high) {
      const middle = Math.floor((low + high) / 2);
      const found = await storedAt(middle);
      if (found === null) return null;
      if (found < stored) low = middle + 1;
      else if (found > stored) high = middle;
      else return middle;
    }
    return null;
  }

  async function marksAround(position, matches, length) {
    const start = Math.max(0, position - MARK_RADIUS);
    const count = Math.min(length, position + MARK_RADIUS + 1) - start;
    if (count <= 0 || matches.length === 0) return new Set();
    const chunk = await fetchRows(start, count);
    const set = new Set();
    if (chunk.indices.length === 0) return set;
    // Each shown row's matches are found by its stored row: the rows a filter hides
    // between them may hold millions of matches, which are never visited.
    chunk.indices.forEach((stored, offset) => {
      for (let i = matches.firstAtOrAfterRow(stored); i < matches.prefix && matches.rowAt(i) === stored; i++) {
        set.add(matchKey(chunk.start + offset, matches.colAt(i)));
      }
    });
    return set;
  }

  /**
   * Shows the MatchList `matches` with `current` ({row, col}, a stored row) as the current
   * one, in the view described by {filtered, length, total}; `select` moves the cursor to
   * the current match. Later calls win over earlier ones still looking their rows up.
   */
  async function place(matches, current, view, { select: moveCursor = true } = {}) {
    const mine = ++generation;
    last = { matches, current };
    if (!view.filtered) {
      show({ matchSet: matchMarks(matches), currentMatch: current });
      if (current && moveCursor) select(current.row, current.col);
      return;
    }
    try {
      const position = current ? await locate(current.row, view.length, view.total) : null;
      if (mine !== generation) return;
      if (position !== null) centre = position;
      const matchSet = await marksAround(centre, matches, view.length);
      if (mine !== generation) return;
      show({ matchSet, currentMatch: position === null ? null : { row: position, col: current.col } });
      if (position !== null && moveCursor) select(position, current.col);
      if (current && position === null && moveCursor) hidden(current);
    } catch (error) {
      // Without the view's rows nothing can be placed; showing none is never wrong.
      if (mine !== generation) return;
      show({ matchSet: new Set(), currentMatch: null });
      throw error;
    }
  }

  /** The view changed (a filter, an edit): the marks are worked out again, the cursor stays. */
  function refresh(view) {
    if (!last.matches) return Promise.resolve();
    return place(last.matches, last.current, view, { select: false });
  }

  return { place, refresh };
}
