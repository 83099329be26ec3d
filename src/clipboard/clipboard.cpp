/*
 * Converts between blocks of a document's cells and the tab-separated clipboard text, in both
 * directions. parse_clipboard_records turns pasted text into records of fields. resolve_block
 * clamps a selection to the document, and clipboard_text writes that block's cells in view order
 * through append_field. The writer quotes a field for exactly the characters the reader treats as
 * separators or quotes, so the two directions agree.
 */
#include "clipboard/clipboard.h"

#include <algorithm>

namespace rowlark::clipboard {

namespace {

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

bool is_special(char c) { return c == '\t' || c == '"' || c == '\r' || c == '\n'; }

bool needs_quotes(std::string_view field) {
  for (char c : field) {
    if (is_special(c)) return true;
  }
  return false;
}

}  // namespace

std::vector<Record> parse_clipboard_records(std::string_view text) {
  std::vector<Record> records;
  size_t pos = 0;
  const size_t n = text.size();
  while (true) {
    while (pos < n && is_line_end(text[pos])) ++pos;
    if (pos >= n) break;
    Record record;
    while (true) {
      std::string field;
      // Each quote found inside a quoted field is either doubled, which keeps one quote and scans
      // on past both, or closes the field; with no closing quote the rest of the text is taken as
      // the field.
      if (pos < n && text[pos] == '"') {
        ++pos;
        while (true) {
          const size_t quote = text.find('"', pos);
          if (quote == std::string_view::npos) {
            field.append(text.substr(pos));
            pos = n;
            break;
          }
          field.append(text.substr(pos, quote - pos));
          if (quote + 1 < n && text[quote + 1] == '"') {
            field.push_back('"');
            pos = quote + 2;
          } else {
            pos = quote + 1;
            break;
          }
        }
      }
      // Whatever follows a closing quote, or a whole unquoted field, is kept as it is up to the
      // next TAB or line end: "ab"c reads as abc, and a quote not at the start is an ordinary
      // character.
      const size_t stop = text.find_first_of("\t\r\n", pos);
      const size_t end = stop == std::string_view::npos ? n : stop;
      field.append(text.substr(pos, end - pos));
      pos = end;
      record.push_back(std::move(field));
      // A TAB continues the same record, so a trailing TAB gives one more, empty field; a line end
      // or the end of the text closes the record. For example, a TAB "b""c" CR LF reads as the
      // record {a, b"c}.
      if (pos < n && text[pos] == '\t') {
        ++pos;
        continue;
      }
      break;
    }
    records.push_back(std::move(record));
  }
  return records;
}

void append_field(std::string& out, std::string_view field) {
  if (!needs_quotes(field)) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

Block resolve_block(const model::CsvDocument& document, uint64_t row_a, uint64_t row_b,
                    uint64_t col_a, uint64_t col_b) {
  Block block;
  const size_t width = document.width();
  if (width == 0) return block;
  block.has_columns = true;
  // Column bounds past the width become the last column, so even the largest uint64_t value is a
  // valid bound.
  block.first_col = static_cast<size_t>(std::min<uint64_t>(std::min(col_a, col_b), width - 1));
  block.last_col = static_cast<size_t>(std::min<uint64_t>(std::max(col_a, col_b), width - 1));
  const uint64_t length = document.view_length();
  const uint64_t larger = std::max(row_a, row_b);
  // One past the larger bound, without wrapping when that bound is the largest index.
  const uint64_t end = larger >= length ? length : larger + 1;
  block.end_row = static_cast<size_t>(end);
  block.first_row = static_cast<size_t>(std::min(std::min(row_a, row_b), end));
  return block;
}

std::string clipboard_text(const model::CsvDocument& document, const Block& block) {
  std::string text;
  if (!block.has_cells()) return text;
  const rows::RowStore& rows = document.rows;
  // A single cell is written bare so that pasting it into an editor gives its plain text; it is
  // quoted only when the reader would otherwise split it or strip a leading quote.
  if (block.end_row - block.first_row == 1 && block.first_col == block.last_col) {
    const std::string_view cell =
        cell_or_empty(rows, document.stored_row(block.first_row), block.first_col);
    // Pasting reads the text in the format, so a cell that the format would split or
    // unquote is written in its quoted form.
    if (cell.find_first_of("\t\r\n") != std::string_view::npos ||
        (!cell.empty() && cell.front() == '"')) {
      append_field(text, cell);
    } else {
      text.append(cell);
    }
    return text;
  }
  for (size_t view_row = block.first_row; view_row < block.end_row; ++view_row) {
    // CR LF goes between records only, never after the last one.
    if (view_row > block.first_row) text.append("\r\n");
    const size_t row = document.stored_row(view_row);
    // An empty cell of a single-column block is written as two quotes; a bare empty line would be
    // skipped as blank on paste and shift every later row up.
    if (block.first_col == block.last_col && cell_or_empty(rows, row, block.first_col).empty()) {
      text.append("\"\"");
      continue;
    }
    for (size_t col = block.first_col; col <= block.last_col; ++col) {
      if (col > block.first_col) text.push_back('\t');
      append_field(text, cell_or_empty(rows, row, col));
    }
  }
  return text;
}

std::string clipboard_text(const model::CsvDocument& document, uint64_t row_a, uint64_t row_b,
                           uint64_t col_a, uint64_t col_b) {
  return clipboard_text(document, resolve_block(document, row_a, row_b, col_a, col_b));
}

}  // namespace rowlark::clipboard
