#pragma once
// Cell, header, row and column edits. Each command that changes the document records
// exactly one edit and sets the dirty flag; one that would change nothing (an index out
// of range, the current text again) records nothing and succeeds.

#include <cstddef>
#include <string>

#include "commands/command_support.h"

namespace rowlark::commands {

// The name of a column added as the `count`-th one: `count` (>= 1) in bijective base 26
// with the letters A to Z (1 A, 26 Z, 27 AA, 702 ZZ, 703 AAA).
std::string column_letter_name(size_t count);

// null; the filtered view is rebuilt when filters are set.
Outcome update_cell(const Call& call);
// null; the view is left alone.
Outcome update_header(const Call& call);
// The stored-row count afterwards; the view is rebuilt when filters are set. The last
// row is never deleted; duplicate_row fails with "Row out of bounds".
Outcome add_row(const Call& call);
Outcome delete_row(const Call& call);
Outcome duplicate_row(const Call& call);
// The header texts afterwards. Adding keeps the filters; deleting and moving a column
// drop them all, and the last column is never deleted.
Outcome add_column(const Call& call);
Outcome delete_column(const Call& call);
Outcome reorder_column(const Call& call);

}  // namespace rowlark::commands
