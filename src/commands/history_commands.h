#pragma once
// undo and redo, and their reply UndoRedoResult.

#include <cstdint>
#include <string>
#include <vector>

#include "commands/command_support.h"
#include "commands/row_copies.h"
#include "model/csv_cache.h"

namespace rowlark::commands {

struct UndoRedoResult {
  std::vector<std::string> headers;
  uint64_t total_rows = 0;
  RowCopies initial_rows;  // the first 50 stored rows, whatever the filters
  CutCells cut_cells;      // of the initial rows, listed when the page gave bounds
  HistoryState history;
};

// Copies what the reply needs from the document (call with the lock held).
UndoRedoResult build_undo_redo_result(const model::CsvDocument& document,
                                      const ContentBounds& bounds = {});
// The JSON object, fields in the order above.
std::string serialize_undo_redo_result(const UndoRedoResult& result);

// Take back the newest edit / make the newest undone one again: "Nothing to undo" /
// "Nothing to redo" when there is none. Both set the dirty flag and rebuild the filtered
// view; the filters themselves stay as they are.
Outcome undo(const Call& call);
Outcome redo(const Call& call);

}  // namespace rowlark::commands
