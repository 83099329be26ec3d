#pragma once
// Copies of stored rows taken while the lock is held, written as JSON after it is
// released (the replies that carry rows).

#include <cstddef>
#include <string>
#include <vector>

#include "commands/command_support.h"
#include "rows/row_store.h"

namespace rowlark::commands {

using RowCopies = std::vector<std::vector<std::string>>;

// Copies of the first min(50, row count) stored rows, cells as stored, or within
// `bounds` with the cut cells noted in `cuts`.
RowCopies copy_initial_rows(const rows::RowStore& rows, const ContentBounds& bounds,
                            CutCells& cuts);
// Copies of the given stored rows, in that order (likewise).
RowCopies copy_rows(const rows::RowStore& rows, const std::vector<size_t>& indices,
                    const ContentBounds& bounds, CutCells& cuts);

// Appends the rows as a JSON array of arrays of strings.
void append_rows_json(std::string& out, const RowCopies& rows);
// Appends the numbers as a JSON array.
void append_indices_json(std::string& out, const std::vector<size_t>& indices);
// Appends the texts as a JSON array of strings.
void append_texts_json(std::string& out, const std::vector<std::string>& texts);

}  // namespace rowlark::commands
