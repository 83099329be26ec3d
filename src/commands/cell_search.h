#pragma once
// Finding the cells of stored rows that contain a text, fast enough for a whole large
// table: cells that lie next to each other in memory (a row's cells always do, and so do
// the rows of a loaded file until they are moved) are searched as one run of bytes.

#include <cstddef>
#include <string_view>
#include <vector>

#include "rows/row_store.h"

namespace rowlark::commands {

struct CellPosition {
  size_t row = 0;  // stored row
  size_t col = 0;
};

// Every cell of rows [begin, end) for which text_contains (cell, needle, case_sensitive)
// holds, once, in row-major order. An empty needle finds nothing.
std::vector<CellPosition> find_cells(const rows::RowStore& rows, size_t begin, size_t end,
                                     std::string_view needle, bool case_sensitive);

// The same over all rows, split over the machine's cores for large tables.
std::vector<CellPosition> find_cells(const rows::RowStore& rows, std::string_view needle,
                                     bool case_sensitive);

}  // namespace rowlark::commands
