#pragma once
// Finding the cells of stored rows that contain a text, fast enough for a whole large
// table: cells that lie next to each other in memory (a row's cells always do, and so do
// the rows of a loaded file until they are moved) are searched as one run of bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "rows/row_store.h"

namespace rowlark::model {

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

// The same matches in parts, for a visit whose result does not depend on the order it
// takes them in: each row's matches together with its columns ascending, and the rows in
// the order their records lie in memory, so that after a sort the visit, like the search,
// reads memory front to back. One part a core for large tables.
std::vector<std::vector<CellPosition>> find_cells_in_parts(const rows::RowStore& rows,
                                                           std::string_view needle,
                                                           bool case_sensitive);

// The same matches row by row, for a visit that changes the rows it meets: visit(part, row,
// record, columns) gets each row holding a match once, with its matching columns ascending,
// the rows split in matching_row_parts(rows) pieces (as find_cells_in_parts, in memory order
// after a sort), each piece on a thread of its own. No list of the matches is made, however
// many there are.
using MatchingRowVisit = std::function<void(size_t part, size_t row, rows::RowHandle record,
                                            std::span<const size_t> columns)>;
// The visit is for a change of the rows: the memory order the store keeps goes (the change
// would let it go anyway), and its pages are given back as the pass reads them, so that it
// and what the visit makes do not both take memory.
size_t matching_row_parts(const rows::RowStore& rows);
void visit_matching_rows(rows::RowStore& rows, std::string_view needle, bool case_sensitive,
                         const MatchingRowVisit& visit);

// A match packed into 64 bits, the stored row above the column: packed matches sort in
// row-major order. Both must be below 2^32 (see fits_packed).
constexpr uint64_t pack_match(size_t row, size_t col) {
  return (static_cast<uint64_t>(row) << 32) | static_cast<uint32_t>(col);
}
constexpr size_t packed_row(uint64_t match) { return static_cast<size_t>(match >> 32); }
constexpr size_t packed_col(uint64_t match) { return static_cast<size_t>(match & 0xFFFFFFFFu); }
// Whether every cell of a table of `row_count` rows of `width` cells packs.
constexpr bool fits_packed(size_t row_count, size_t width) {
  return row_count <= (uint64_t{1} << 32) && width <= (uint64_t{1} << 32);
}

// find_cells over all rows, each match packed: 8 bytes a match where a CellPosition takes
// 16, for lists kept while the page reads them.
std::vector<uint64_t> find_packed_cells(const rows::RowStore& rows, std::string_view needle,
                                        bool case_sensitive);

}  // namespace rowlark::model
