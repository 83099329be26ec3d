// The App's steps that need no markup: dropped files, the step after undo, redo and a
// replacement, the clipboard notes, the statistics scope and the search state.

import { attempt, FAILED } from "./failures.js";

export const UNSUPPORTED_DROP = "Unsupported file — drop a .csv file";
export const NO_STATS_NOTE = "Open a file to see statistics";

/** The first dropped path whose lower-case form ends with ".csv", or null. */
export function firstCsvPath(paths) {
  return paths.find((path) => path.toLowerCase().endsWith(".csv")) ?? null;
}

const CLIPBOARD = {
  copy: { method: "copySelection", none: "Select a cell to copy", one: "Copied cell", block: "Copied " },
  cut: { method: "cutSelection", none: "Select a cell to cut", one: "Cut cell", block: "Cut " },
  paste: { method: "pasteFromClipboard", none: "Select a cell to paste into", one: "Pasted cell", block: "Pasted " },
};

export function clipboardNote(kind, { rows, cols }) {
  const texts = CLIPBOARD[kind];
  return rows === 1 && cols === 1 ? texts.one : `${texts.block}${rows}×${cols}`;
}

/** Copy, cut or paste through the Grid; showNote gets the note, when there is one. */
export async function runClipboardStep(kind, grid, showNote) {
  const texts = CLIPBOARD[kind];
  if (!grid?.hasSelection()) return showNote(texts.none);
  const size = await grid[texts.method]();
  if (size) showNote(clipboardNote(kind, size));
}

/**
 * The step after an edit the engine made to the whole document (undo, redo, a replacement
 * by the search bar): `edit()` answers its result, or the promise of it. The document
 * mirror, the Grid's rows and the undo flags follow the result. A failed edit (also
 * "Nothing to undo") changes nothing; it and rows that could not be reloaded go to
 * `report` with `name`.
 */
export async function runEditStep(name, edit, { fileStore, grid, setFlags, report }) {
  const result = await attempt(`${name} failed`, edit, report);
  if (result === FAILED) return;
  // A replacement changes no header: its result carries none.
  fileStore.update((file) => ({ ...file, headers: result.headers ?? file.headers, totalRows: result.total_rows, isDirty: true }));
  // The engine has taken the step: the flags must say so even when the rows could not be reloaded.
  await attempt(`${name}: the rows could not be reloaded`, () => grid?.reloadData(result.initial_rows), report);
  setFlags(result.can_undo, result.can_redo);
}

export function scopeLabel({ startRow, endRow }) {
  return startRow != null && endRow != null ? `rows ${startRow + 1}–${endRow + 1}` : "whole column";
}

/** The search state after a new match list (a MatchList): the first match is current. */
export function searchStateFor(matches) {
  return {
    matches,
    currentMatch: matches.at(0),
    matchIdx: matches.length ? 0 : -1,
  };
}
