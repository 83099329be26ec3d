#pragma once
// Copy, cut and paste of rectangular blocks as clipboard text. Row arguments and the
// reply's rows are view rows; cells are read and changed in the stored rows they stand
// for. A cut or paste that changes a cell records one edit; one that changes none
// leaves the document exactly as it was.

#include "commands/command_support.h"

namespace rowlark::commands {

// `startRow`, `endRow`, `startCol`, `endCol` (inclusive, any order, clamped): the text.
Outcome copy_range(const Call& call);
// The same block: CutResult {cut, tsv, total_rows, initial_rows, can_undo, can_redo}.
Outcome cut_range(const Call& call);
// `selStartRow`, `selEndRow`, `selStartCol`, `selEndCol`, `text`: PasteResult {pasted,
// count, total_rows, initial_rows, can_undo, can_redo, start_row, start_col, end_row,
// end_col}.
Outcome paste_range(const Call& call);

}  // namespace rowlark::commands
