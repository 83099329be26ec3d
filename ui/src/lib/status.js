// The status bar's texts.

export function rowCountText(file) {
  if (file.filteredTotal !== null) return `${file.filteredTotal} of ${file.totalRows} rows`;
  return `${file.totalRows} rows`;
}

/** The match position, or null when there are no matches (the part is then absent). */
export function matchText(matchIdx, matchTotal) {
  if (!(matchTotal > 0)) return null;
  return `${matchIdx < 0 ? "?" : matchIdx + 1} / ${matchTotal} matches`;
}

/** The error wins over the note; an empty text counts as none. */
export function statusMessage(error, note) {
  if (error) return { kind: "error", text: "⚠ " + error };
  if (note) return { kind: "note", text: note };
  return null;
}
