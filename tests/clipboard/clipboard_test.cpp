#include "clipboard/clipboard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace rowlark::clipboard {
namespace {

constexpr uint64_t kLargest = UINT64_MAX;

model::CsvDocument document(const std::vector<std::vector<std::string>>& rows) {
  model::CsvDocument doc;
  for (size_t c = 0; c < rows.front().size(); ++c) doc.headers.push_back("h" + std::to_string(c));
  for (const auto& row : rows) doc.rows.push_back(doc.rows.make_row(row));
  return doc;
}

TEST(ParseClipboardRecords, ReadsTheFormatAndMore) {
  struct Case {
    std::string text;
    std::vector<Record> records;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\r\n\n\r", {}},
      {"a", {{"a"}}},
      {"a\tb\nc", {{"a", "b"}, {"c"}}},
      {"a\r\n\r\n\nb\r", {{"a"}, {"b"}}},  // blank lines and a final line end: no records
      {"a\rb\r\nc\nd", {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"a\t", {{"a", ""}}},
      {"\t", {{"", ""}}},
      {"\t\t\r\nx", {{"", "", ""}, {"x"}}},
      {"\"\"", {{""}}},
      {"\"x\ty\"\tz", {{"x\ty", "z"}}},
      {"\"line\r\nbreak\"\r\nnext", {{"line\r\nbreak"}, {"next"}}},
      {"\"a\"\"b\"", {{"a\"b"}}},
      {"\"ab\"cd\"e\tf", {{"abcd\"e", "f"}}},  // after the closing quote: kept as it is
      {"a\"b\t c \"", {{"a\"b", " c \""}}},    // a quote later in a field is ordinary
      {"\"open\nstill\topen", {{"open\nstill\topen"}}},
      {"\"x\"\"", {{"x\""}}},
      {" a \t b ", {{" a ", " b "}}},
      {"\xC3\xA9\t\xE4\xB8\xAD", {{"\xC3\xA9", "\xE4\xB8\xAD"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_clipboard_records(c.text), c.records);
  }
}

TEST(ClipboardText, WritesBlocks) {
  const model::CsvDocument doc = document({
      {"x", "", "y z", "tab\there"},
      {"", "say \"hi\"", "multi\nline", "ends\r\n"},
      {"c", "1,5", " 007 ", "\xC3\xA9"},
  });
  struct Case {
    uint64_t row_a, row_b, col_a, col_b;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 2, "x\t\ty z"},
      {0, 2, 0, 0, "x\r\n\"\"\r\nc"},
      {2, 0, 0, 0, "x\r\n\"\"\r\nc"},  // bounds in any order
      {0, 0, 2, 3, "y z\t\"tab\there\""},
      {1, 1, 1, 2, "\"say \"\"hi\"\"\"\t\"multi\nline\""},
      {1, 2, 3, 3, "\"ends\r\n\"\r\n\xC3\xA9"},       // the cell's own CR LF stays
      {2, 2, 0, 3, "c\t1,5\t 007 \t\xC3\xA9"},        // commas and blanks need no quotes
      {1, 1, 0, 1, "\t\"say \"\"hi\"\"\""},           // a row of two cells, the first empty
      {0, 1, 9, 7, "\"tab\there\"\r\n\"ends\r\n\""},  // columns past the table: the last
      {3, 9, 0, 3, ""},                               // rows past the end
      {1, kLargest, 0, 0, "\"\"\r\nc"},               // the largest index as a bound
      {kLargest, kLargest, 0, 0, ""},
      // One cell: its bare text, unless it would not read back as that one cell.
      {0, 0, 0, 0, "x"},
      {0, 0, 1, 1, ""},
      {1, 1, 1, 1, "say \"hi\""},
      {2, 2, 2, 2, " 007 "},
      {0, 0, 3, 3, "\"tab\there\""},
      {1, 1, 2, 2, "\"multi\nline\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row_a) + "," + std::to_string(c.row_b) + " / " +
                 std::to_string(c.col_a) + "," + std::to_string(c.col_b));
    EXPECT_EQ(clipboard_text(doc, c.row_a, c.row_b, c.col_a, c.col_b), c.text);
  }
}

TEST(ClipboardText, SingleCellsThatTheFormatWouldChangeAreQuoted) {
  struct Case {
    std::string cell, text;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},     {"a\"b", "a\"b"},     {"\"quoted\"", "\"\"\"quoted\"\"\""},
      {"\"", "\"\"\"\""},     {"a\tb", "\"a\tb\""}, {"a\rb", "\"a\rb\""},
      {"a\r\n", "\"a\r\n\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    const model::CsvDocument doc = document({{c.cell}});
    EXPECT_EQ(clipboard_text(doc, 0, 0, 0, 0), c.text);
  }
}

TEST(ClipboardText, ReadsViewRowsThroughTheView) {
  model::CsvDocument doc = document({{"r0"}, {"r1"}, {"r2"}, {"r3"}});
  doc.view = std::vector<size_t>{1, 3};
  EXPECT_EQ(clipboard_text(doc, 0, 1, 0, 0), "r1\r\nr3");
  EXPECT_EQ(clipboard_text(doc, 1, 5, 0, 0), "r3");
  EXPECT_EQ(clipboard_text(doc, 2, 3, 0, 0), "");
  doc.view = std::vector<size_t>{};
  EXPECT_EQ(clipboard_text(doc, 0, 0, 0, 0), "");
}

// Whatever the cells hold, the text of a block reads back as the block's cells. (A block
// of one empty cell gives the empty text, which holds no record.)
TEST(ClipboardText, ReadsBackAsTheSameCells) {
  std::mt19937_64 random(7);
  const std::vector<std::string> pieces = {"a",  "B",    " ", "\t",       "\"",           "\r",
                                           "\n", "\r\n", ",", "\xC3\xA9", "\xE4\xB8\xAD", "\"\""};
  for (int round = 0; round < 300; ++round) {
    const size_t height = 1 + random() % 4, width = 1 + random() % 4;
    std::vector<std::vector<std::string>> cells(height, std::vector<std::string>(width));
    for (auto& row : cells) {
      for (auto& cell : row) {
        const size_t length = random() % 4;
        for (size_t i = 0; i < length; ++i) cell += pieces[random() % pieces.size()];
      }
    }
    const model::CsvDocument doc = document(cells);
    const size_t r0 = random() % height, r1 = random() % height;
    const size_t c0 = random() % width, c1 = random() % width;
    std::vector<Record> expected;
    for (size_t r = std::min(r0, r1); r <= std::max(r0, r1); ++r) {
      expected.emplace_back(cells[r].begin() + std::min(c0, c1),
                            cells[r].begin() + std::max(c0, c1) + 1);
    }
    if (expected.size() == 1 && expected[0].size() == 1 && expected[0][0].empty()) expected.clear();
    const std::string text = clipboard_text(doc, r0, r1, c0, c1);
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_clipboard_records(text), expected);
  }
}

}  // namespace
}  // namespace rowlark::clipboard
