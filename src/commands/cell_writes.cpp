#include "commands/cell_writes.h"

#include <vector>

namespace rowlark::commands {

void write_cells(rows::RowStore& rows, std::span<const CellWrite> writes) {
  std::vector<std::string_view> cells;
  for (size_t i = 0; i < writes.size();) {
    const size_t row = writes[i].row;
    const size_t count = rows.cell_count(row);
    cells.clear();
    // Views of the old record: make_row copies them before set() frees it.
    for (size_t col = 0; col < count; ++col) cells.push_back(rows.cell(row, col));
    for (; i < writes.size() && writes[i].row == row; ++i) cells[writes[i].col] = writes[i].text;
    rows.set(row, rows.make_row(std::span<const std::string_view>(cells)));
  }
}

}  // namespace rowlark::commands
