// The App's steps that need no markup: dropped files, undo and redo, the clipboard notes,
// the statistics scope and the search state.

import { errorText } from "./messages.js";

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
 * Undo or redo: on success the document mirror, the Grid's rows and the undo flags follow
 * the result; a failure (also "Nothing to undo") changes nothing and shows nothing.
 */
export async function runUndoRedo(command, { invoke, fileStore, grid, setFlags }) {
  let result;
  try {
    result = await invoke(command);
  } catch {
    return;
  }
  fileStore.update((file) => ({ ...file, headers: result.headers, totalRows: result.total_rows, isDirty: true }));
  try {
    await grid?.reloadData(result.initial_rows);
  } catch (error) {
    // The engine has taken the step: the flags must say so even when the rows could not be refreshed.
    console.error("reloading rows after " + command + ": " + errorText(error));
  }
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
