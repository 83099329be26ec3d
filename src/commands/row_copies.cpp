#include "commands/row_copies.h"

#include <algorithm>

#include "commands/command_support.h"

namespace rowlark::commands {

RowCopies copy_initial_rows(const rows::RowStore& rows) {
  RowCopies copies;
  const size_t count = std::min(kInitialRows, rows.size());
  copies.reserve(count);
  for (size_t row = 0; row < count; ++row) copies.push_back(rows.copy_row(row));
  return copies;
}

RowCopies copy_rows(const rows::RowStore& rows, const std::vector<size_t>& indices) {
  RowCopies copies;
  copies.reserve(indices.size());
  for (size_t row : indices) copies.push_back(rows.copy_row(row));
  return copies;
}

void append_texts_json(std::string& out, const std::vector<std::string>& texts) {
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
