#pragma once
// Sorting the stored rows by one column, as one undoable step.

#include "commands/command_support.h"

namespace rowlark::commands {

inline constexpr const char* kColumnOutOfBounds = "Column out of bounds";

// Arguments `col`, `ascending`; replies SortResult {total_rows, initial_rows}. Fails with
// "Column out of bounds" when `col` is not below the number of headers. A sort that moves
// no row records nothing and leaves the dirty flag alone.
Outcome sort_column(const Call& call);

}  // namespace rowlark::commands
