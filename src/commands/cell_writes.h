#pragma once
// Writing many changed cells at once, for the commands that change cells in bulk.

#include <cstddef>
#include <span>
#include <string_view>

#include "rows/row_store.h"

namespace rowlark::commands {

struct CellWrite {
  size_t row = 0;
  size_t col = 0;  // below the row's length
  std::string_view text;
};

// Writes every text into its cell, giving each changed row one new record however many
// of its cells change (writes to one row must be next to each other in the list).
void write_cells(rows::RowStore& rows, std::span<const CellWrite> writes);

}  // namespace rowlark::commands
