#include "model/cell_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "csvfile/reader.h"
#include "text/text.h"

namespace rowlark::model {
namespace {

// What text_contains says of every cell, row by row.
std::vector<std::pair<size_t, size_t>> cell_by_cell(const rows::RowStore& rows,
                                                    std::string_view needle, bool case_sensitive) {
  std::vector<std::pair<size_t, size_t>> found;
  for (size_t row = 0; row < rows.size(); ++row) {
    for (size_t col = 0; col < rows.cell_count(row); ++col) {
      if (text::text_contains(rows.cell(row, col), needle, case_sensitive))
        found.push_back({row, col});
    }
  }
  return found;
}

std::vector<std::pair<size_t, size_t>> searched(const rows::RowStore& rows, std::string_view needle,
                                                bool case_sensitive) {
  std::vector<std::pair<size_t, size_t>> found;
  for (const CellPosition& at : find_cells(rows, needle, case_sensitive)) {
    found.push_back({at.row, at.col});
  }
  return found;
}

// Cells of a loaded file lie next to each other, a separator or a line end apart, and
// quoted cells are unescaped where they lie; a match must never run from one cell into
// the bytes between cells or into the next cell.
TEST(FindCells, FindsWhatTextContainsFindsInEveryCell) {
  std::mt19937_64 random(5);
  const std::vector<std::string> pieces = {"a",  "B", "ab", ",",        "\"",       " ",
                                           "\n", "x", "AB", "\xC3\xA9", "\xC3\x89", "\xE4\xB8\xAD",
                                           "ba"};
  for (int round = 0; round < 60; ++round) {
    std::string file = "h1,h2,h3\n";
    for (size_t r = 0, rows = 1 + random() % 40; r < rows; ++r) {
      for (size_t c = 0, cells = 1 + random() % 3; c < cells; ++c) {
        std::string cell;
        for (size_t i = random() % 4; i > 0; --i) cell += pieces[random() % pieces.size()];
        bool quoted = cell.find_first_of(",\"\n") != std::string::npos || random() % 4 == 0;
        if (quoted) {
          std::string escaped = "\"";
          for (char ch : cell) escaped += ch == '"' ? std::string("\"\"") : std::string(1, ch);
          cell = escaped + "\"";
        }
        file += (c ? "," : "") + cell;
      }
      file += random() % 2 ? "\n" : "\r\n";
    }
    csvfile::LoadResult load = csvfile::load_csv_bytes(file);
    ASSERT_TRUE(load.ok());
    rows::RowStore& rows = load->rows;
    // Rows made anew, and rows out of their place in memory.
    const std::vector<std::string> made{"aB", "", "x\xC3\xA9"};
    rows.insert(rows.size() / 2, rows.make_row(made));
    if (rows.size() > 2) std::swap(rows.handles()[0], rows.handles()[rows.size() - 1]);

    for (const std::string& needle :
         {std::string("a"), std::string("ab"), std::string("b,"), std::string("\xA9"),
          std::string("\xC3"), std::string("\xC3\x89"), std::string("\"\""), std::string("\n"),
          std::string("ba"), std::string("xa")}) {
      for (bool case_sensitive : {false, true}) {
        SCOPED_TRACE(file + " / " + needle + (case_sensitive ? " exact" : " folded"));
        EXPECT_EQ(searched(rows, needle, case_sensitive),
                  cell_by_cell(rows, needle, case_sensitive));
      }
    }
  }
}

}  // namespace
}  // namespace rowlark::model
