#pragma once
// The clipboard text format of cell ranges (tab-separated records) in both directions,
// and the blocks of a document that copy and cut read.
//
// Written: fields separated by TAB, records by CR LF (none after the last); a field is
// quoted, its own quotes doubled, only when it holds a TAB, a double quote, CR or LF; a
// record of one empty field is written as two double quotes, so it is not a blank line.
// Read: the same, with CR LF, LF or CR ending a record, blank lines skipped, and records
// of any length.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/csv_cache.h"

namespace rowlark::clipboard {

using Record = std::vector<std::string>;

// Reads pasted text into records of fields, never failing: a quoted field runs to its
// closing quote (two quotes inside stand for one) and whatever follows that quote up to
// the next TAB or line end is kept as it is; a quote later in a field is an ordinary
// character; a quoted field still open at the end runs to the end of the text.
std::vector<Record> parse_clipboard_records(std::string_view text);

// Appends `field` to `out` in the written form (quoted only where the format needs it).
void append_field(std::string& out, std::string_view field);

// The row's cell at the column, or the empty text when the row is shorter.
inline std::string_view cell_or_empty(const rows::RowStore& rows, size_t row, size_t col) {
  return rows.cell(row, col);
}

// A block of view rows [first_row, end_row) and columns [first_col, last_col].
struct Block {
  size_t first_row = 0;
  size_t end_row = 0;
  size_t first_col = 0;
  size_t last_col = 0;
  bool has_columns = false;

  bool has_cells() const { return has_columns && end_row > first_row; }
};

// The block between two row bounds and two column bounds (inclusive, in any order),
// clamped to the document: columns past the last become the last column, rows at or past
// the view's end are cut off. The largest index is a valid bound.
Block resolve_block(const model::CsvDocument& document, uint64_t row_a, uint64_t row_b,
                    uint64_t col_a, uint64_t col_b);

// The clipboard text of a block: records of the block's cells, in view order. A block of
// one cell is the cell's bare text, unless the text would not read back as that one cell
// (it holds a TAB or a line end, or starts with a quote): then it is quoted. A block with
// no cells gives the empty text.
std::string clipboard_text(const model::CsvDocument& document, const Block& block);
std::string clipboard_text(const model::CsvDocument& document, uint64_t row_a, uint64_t row_b,
                           uint64_t col_a, uint64_t col_b);

}  // namespace rowlark::clipboard
