/*
 * Copies cells out of the row store into owned strings and writes such copies and index lists as
 * JSON arrays. copy_rows keeps only the columns the bounds carry and may shorten each cell. Every
 * shortened cell is noted in `cuts` by its place in the index list and its stored column.
 */
#include "commands/row_copies.h"

#include <algorithm>

#include "commands/command_support.h"

namespace rowlark::commands {

RowCopies copy_rows(const rows::RowStore& rows, const std::vector<size_t>& indices,
                    const ContentBounds& bounds, CutCells& cuts) {
  RowCopies copies;
  copies.reserve(indices.size());
  for (size_t k = 0; k < indices.size(); ++k) {
    const size_t row = indices[k];
    // A copy may hold fewer cells than the stored row, while c keeps the stored column number that
    // the cut is noted under.
    const ColumnSpan span = carried_columns(rows.cell_count(row), bounds);
    std::vector<std::string>& copy = copies.emplace_back();
    copy.reserve(span.end - span.first);
    for (size_t c = span.first; c < span.end; ++c) {
      bool cut = false;
      copy.emplace_back(carried_text(rows.cell(row, c), bounds, cut));
      if (cut) cuts.add(k, c);
    }
  }
  return copies;
}

RowCopies copy_initial_rows(const rows::RowStore& rows, const ContentBounds& bounds,
                            CutCells& cuts) {
  // With 30 stored rows this lists 0 to 29, and with 1,000 rows it lists 0 to 49.
  std::vector<size_t> first(std::min(kInitialRows, rows.size()));
  for (size_t row = 0; row < first.size(); ++row) first[row] = row;
  return copy_rows(rows, first, bounds, cuts);
}

void append_texts_json(std::string& out, const std::vector<std::string>& texts) {
  // A comma goes before every element but the first, so an empty list gives "[]".
  out.push_back('[');
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, texts[i]);
  }
  out.push_back(']');
}

void append_rows_json(std::string& out, const RowCopies& rows) {
  out.push_back('[');
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out.push_back(',');
    append_texts_json(out, rows[i]);
  }
  out.push_back(']');
}

void append_indices_json(std::string& out, const std::vector<size_t>& indices) {
  out.push_back('[');
  for (size_t i = 0; i < indices.size(); ++i) {
    if (i) out.push_back(',');
    out += std::to_string(indices[i]);
  }
  out.push_back(']');
}

}  // namespace rowlark::commands
