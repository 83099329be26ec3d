#pragma once
// How sort_column orders the stored rows by one column: the reading of numbers, the
// numeric decision, the comparison of two rows and a fast sort that gives its order.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "rows/memory_order.h"
#include "rows/row_order.h"
#include "rows/row_store.h"

namespace rowlark::model {

// The plain decimal floating-point reading of a whole text: an optional sign, then digits
// with at most one decimal point (at least one digit) and an optional exponent, or one of
// inf, infinity, nan in any letter case. Nothing else may stand in the text (no blanks).
// The nearest double; magnitudes past its range become infinite (or zero). Nothing when
// the text has another form.
std::optional<double> read_number(std::string_view text);

// A column sorts as numbers when every trimmed cell of it is empty or reads as a number
// (so a column of empty cells is numeric).
bool column_is_numeric(const rows::RowStore& rows, size_t col);

// Whether stored row `a` goes before stored row `b`, comparing their cells at `col`.
// Empty (blank) cells go after all others in both directions; numbers compare by value
// and texts by their full lower-case forms, byte by byte, reversed when descending. In a
// numeric column a non-empty cell that does not read as a number as it stands (blanks
// around it, or nan) goes after the numbers and before the empty cells, in both
// directions, so that this is always a strict weak ordering.
bool compare_rows(const rows::RowStore& rows, size_t col, bool numeric, bool ascending, size_t a,
                  size_t b);

// The stored rows in sorted order (entry k is the row that goes to position k): the order
// of a stable sort with compare_rows and the column's numeric decision. Reads every cell
// of the column twice and keeps no copies of cell texts: beside the order it holds one
// array of 16 bytes per row and a few megabytes of scratch. Uses several threads for
// large tables. Rows that a sort has moved are keyed in `memory_order` (the rows by the
// address of their record; empty for row order), both passes. When the caller's reference
// to it is the only one, the pages of its handles go back as the second pass reads them,
// so that they and the sort's array do not both take memory: afterwards only its rows list
// may be read (by MovedMemoryOrder).
rows::RowOrder sorted_order(const rows::RowStore& rows, size_t col, bool ascending,
                            const rows::SharedMemoryOrder& memory_order = {});
// The same as a plain list.
std::vector<size_t> sorted_row_order(const rows::RowStore& rows, size_t col, bool ascending);

}  // namespace rowlark::model
