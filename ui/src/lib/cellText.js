// Cells travel and are drawn as a bounded prefix of their text: a cell of megabytes
// would otherwise freeze the page, which shows a few hundred characters of it at most.
// The full text stays in the engine; the editor fetches it whole before it opens.

/** Characters of a cell the page receives and draws. */
export const CELL_TEXT_LIMIT = 1000;

// The commands whose replies carry rows; each takes the optional "cellLimit" key.
const COMMANDS_WITH_ROWS = new Set([
  "new_file",
  "open_csv_dialog",
  "open_file_path",
  "fetch_rows",
  "sort_column",
  "replace_all",
  "replace_one",
  "set_filter",
  "clear_filter",
  "clear_all_filters",
  "get_filter_state",
  "cut_range",
  "paste_range",
  "undo",
  "redo",
]);

/**
 * A command's arguments with the page's cell limit added when its reply carries rows.
 * A call that names "cellLimit" itself (null: no limit) keeps its own.
 */
export function withCellLimit(command, args = {}) {
  if (!COMMANDS_WITH_ROWS.has(command) || (args && "cellLimit" in args)) return args;
  return { ...args, cellLimit: CELL_TEXT_LIMIT };
}

/**
 * A text that reached the limit may be the prefix of a longer cell, whichever way it came
 * into the cache (a reply, or cells moved in place since): the editor must fetch it whole.
 */
export const mayBeCut = (text) => typeof text === "string" && text.length >= CELL_TEXT_LIMIT;

/** What the page keeps of a text it wrote itself (a commit). */
export const clipCellText = (text) => (text.length > CELL_TEXT_LIMIT ? text.slice(0, CELL_TEXT_LIMIT) : text);

/** The arguments of fetch_rows that bring back one cell whole (view row, column). */
export const wholeCellArguments = (row, col) => ({ start: row, count: 1, colStart: col, colCount: 1, cellLimit: null });

/** The cell's text in a reply to wholeCellArguments; throws when the row is gone. */
export function wholeCellText(reply, row) {
  if (!reply || reply.start !== row || !Array.isArray(reply.rows) || reply.rows.length === 0) {
    throw new Error(`view row ${row} is no longer in the table`);
  }
  return reply.rows[0][0] ?? "";
}
