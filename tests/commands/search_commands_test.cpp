/*
 * Tests the search_csv, replace_all and replace_one commands through a Driver that holds one
 * document and returns each reply as JSON text, and tests model::find_cells directly. Search is
 * checked in two reply forms: an array of {row,col} objects, and, when "from" is given, a slice of
 * a kept match list with total, from, count, id and a compact "cells" text that decode_cells turns
 * back into row:col pairs. Several tests compare driver.state() before and after a search to show
 * it changes nothing. After replacements, the state strings show the dirty flag and the undo and
 * redo stack sizes. The tests expect matches by stored row index even when a view hides rows.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "commands/search_commands.h"
#include "history/history.h"
#include "support/driver.h"
#include "support/runner.h"

namespace rowlark {
namespace {

using commands::Json;
using testing::Driver;
using testing::run_lines;

// UTF-8: small and capital E with acute accent.
const std::string kSmallE = "\xC3\xA9";
// These two-byte UTF-8 sequences show that case-insensitive search folds only ASCII letters.
const std::string kCapitalE = "\xC3\x89";

// The rows are built so "abc" hits differ by case: rows 0, 2 and 3 match exactly, and row 1
// matches only when case is ignored. Row 2 repeats "abc" three times in one cell, to check that a
// cell is listed once.
Driver search_table() {
  return Driver({"abc header", "b"}, {{"abc", "none"},
                                      {"ABC", "xAbCx"},
                                      {"abcabcabc", kCapitalE},
                                      {"hidden abc", kSmallE + "t" + kSmallE}});
}

TEST(SearchCsv, FindsEveryMatchingCellOnceInRowMajorOrder) {
  struct Case {
    std::string query;
    bool case_sensitive;
    const char* reply;
  };
  // Each reply lists cells in row-major order. With case ignored, "abc" gives five cells, because
  // row 1 matches in both columns.
  const std::vector<Case> cases = {
      {"abc", false,
       R"({"ok":[{"row":0,"col":0},{"row":1,"col":0},{"row":1,"col":1},{"row":2,"col":0},{"row":3,"col":0}]})"},
      {"abc", true, R"({"ok":[{"row":0,"col":0},{"row":2,"col":0},{"row":3,"col":0}]})"},
      {kSmallE, false, R"({"ok":[{"row":3,"col":1}]})"},  // no folding beyond ASCII
      {kCapitalE, true, R"({"ok":[{"row":2,"col":1}]})"},
      {"header", false, R"({"ok":[]})"},  // headers are not searched
      {"", false, R"({"ok":[]})"},
      {"", true, R"({"ok":[]})"},
  };
  Driver driver = search_table();
  // Search ignores the view: a hidden stored row is found under its stored index.
  driver.document().view = std::vector<size_t>{1, 2};
  // The snapshot taken after setting the view lets the final check show that searching edits no
  // cell and touches neither the view nor the history.
  const std::string before = driver.state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(driver.call("search_csv", {{"query", c.query}, {"caseSensitive", c.case_sensitive}}),
              c.reply);
  }
  EXPECT_EQ(driver.state(), before);
}

TEST(SearchCsv, NeedsADocumentAndBothArguments) {
  // run_lines feeds the command lines in order, so the first search runs before any document
  // exists and the third runs after new_file made one. The second reply, from new_file, is not
  // checked.
  auto replies =
      run_lines({R"({"cmd":"search_csv","args":{"query":"","caseSensitive":false}})",
                 R"({"cmd":"new_file"})", R"({"cmd":"search_csv","args":{"query":"x"}})"});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], R"({"error":"No file loaded"})");
  EXPECT_EQ(
      replies[2],
      R"({"error":"invalid arguments for command search_csv: missing required key \"caseSensitive\""})");
}

TEST(FindCells, SplitsLargeTablesWithoutChangingTheOrder) {
  rows::RowStore rows;
  std::vector<commands::SearchMatch> expected;
  for (size_t r = 0; r < 100000; ++r) {
    // Column 0 holds "needle" on every 7th row and column 1 holds "NEEDLE" on every 11th. Rows
    // divisible by 77 match in both columns and must appear as (r,0) then (r,1).
    const std::vector<std::string> row{r % 7 == 0 ? "needle" : "hay", r % 11 == 0 ? "NEEDLE" : ""};
    rows.push_back(rows.make_row(row));
    for (size_t c = 0; c < 2; ++c) {
      // Only the needle cells are expected, since every other cell is "hay" or empty.
      if (!row[c].empty() && row[c] != "hay") expected.push_back({r, c});
    }
  }
  // A case-insensitive search over 100,000 rows must still return matches in exact row-major
  // order, which is checked pair by pair below.
  const auto found = model::find_cells(rows, "needle", false);
  ASSERT_EQ(found.size(), expected.size());
  for (size_t i = 0; i < found.size(); ++i) {
    ASSERT_EQ(found[i].row, expected[i].row);
    ASSERT_EQ(found[i].col, expected[i].col);
  }
}

// The matches of a slice's "cells" text as "row:col ..." (rows as stored rows again).
std::string decode_cells(const std::string& cells) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::vector<uint64_t> numbers;
  uint64_t value = 0;
  int shift = 0;
  // Each character is one digit. Its low five bits go above the bits already read, and a digit
  // index of 32 or more means the number continues. For example, index 39 then index 1 gives 7 +
  // (1 << 5) = 39.
  for (char c : cells) {
    const size_t digit = digits.find(c);
    if (digit == std::string::npos) return "bad digit " + std::string(1, c);
    value |= static_cast<uint64_t>(digit & 31) << shift;
    shift += 5;
    if (digit < 32) {
      numbers.push_back(value);
      value = 0;
      shift = 0;
    }
  }
  // An unfinished last number, or an odd count of numbers, means the text does not hold whole row
  // and column pairs.
  if (shift != 0 || numbers.size() % 2 != 0) return "cut short";
  std::string out;
  uint64_t row = 0;
  for (size_t i = 0; i < numbers.size(); i += 2) {
    // Numbers come in pairs of a row step and a column. Rows add up from 0, so each slice's text
    // decodes to stored row indexes on its own.
    row += numbers[i];
    out += (i ? " " : "") + std::to_string(row) + ":" + std::to_string(numbers[i + 1]);
  }
  return out;
}

// A slice of the kept match list as "total=N from=F count=C row:col ...", the id left
// out (it only has to be compared).
std::string slice(Driver& driver, const std::string& query, bool case_sensitive, Json from,
                  Json count = nullptr) {
  Json args = {{"query", query}, {"caseSensitive", case_sensitive}, {"from", from}};
  // A null count leaves the key out, so the command's default slice size applies. The "from" key
  // is always sent, even when null.
  if (!count.is_null()) args["count"] = count;
  const std::string reply = driver.call("search_csv", args);
  // Any reply that does not start with {"ok": is an error and is returned unchanged, so error
  // cases compare the raw text.
  if (reply.rfind(R"({"ok":)", 0) != 0) return reply;
  const Json value = Json::parse(reply)["ok"];
  std::string out = "total=" + value["total"].dump() + " from=" + value["from"].dump() +
                    " count=" + value["count"].dump();
  const std::string cells = decode_cells(value["cells"].get<std::string>());
  // A slice with no matches decodes to an empty string, so nothing follows the count.
  return cells.empty() ? out : out + " " + cells;
}

// This asks for the case-insensitive slice from 0 and returns only its id, which the kept-list
// test compares to tell a reread from a new search.
uint64_t slice_id(Driver& driver, const std::string& query) {
  return driver.value("search_csv", {{"query", query}, {"caseSensitive", false}, {"from", 0}})["id"]
      .get<uint64_t>();
}

TEST(SearchCsvSlices, GiveTheListInPiecesWithRowsAsSteps) {
  struct Case {
    std::string query;
    bool case_sensitive;
    Json from, count;
    const char* reply;
  };
  // "abc" ignoring case: (0,0) (1,0) (1,1) (2,0) (3,0).
  const std::vector<Case> cases = {
      {"abc", false, 0, nullptr, "total=5 from=0 count=5 0:0 1:0 1:1 2:0 3:0"},
      {"abc", false, 0, 2, "total=5 from=0 count=2 0:0 1:0"},
      // A slice's first row is a step from 0, whatever came before it.
      {"abc", false, 2, 2, "total=5 from=2 count=2 1:1 2:0"},
      {"abc", false, 4, 100, "total=5 from=4 count=1 3:0"},
      {"abc", false, 5, nullptr, "total=5 from=5 count=0"},
      {"abc", false, 99, nullptr, "total=5 from=99 count=0"},
      {"abc", false, 0, 0, "total=5 from=0 count=0"},
      {"abc", true, 0, nullptr, "total=3 from=0 count=3 0:0 2:0 3:0"},
      {kCapitalE, true, 0, nullptr, "total=1 from=0 count=1 2:1"},
      {"header", false, 0, nullptr, "total=0 from=0 count=0"},
      {"", false, 0, nullptr, "total=0 from=0 count=0"},
  };
  Driver driver = search_table();
  driver.document().view = std::vector<size_t>{1, 2};
  const std::string before = driver.state();
  // A "from" past the total gives count 0 rather than an error. The count is cut to what remains,
  // so from 4 with count 100 yields 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " from " + c.from.dump() + " count " + c.count.dump());
    EXPECT_EQ(slice(driver, c.query, c.case_sensitive, c.from, c.count), c.reply);
  }
  EXPECT_EQ(driver.state(), before);
}

TEST(SearchCsvSlices, WriteLargeRowStepsAndColumnsInSeveralDigits) {
  std::vector<std::string> headers;
  for (int c = 0; c < 40; ++c) headers.push_back("h" + std::to_string(c));
  // The 1101 rows of 40 empty cells hold "zz" only in the first row's last column and the last
  // row's first column. Both the column and the row step are then too large for one digit.
  std::vector<std::vector<std::string>> rows(1101, std::vector<std::string>(40));
  rows[0][39] = "zz";
  rows[1100][0] = "zz";
  Driver driver(headers, rows);
  const Json reply =
      driver.value("search_csv", {{"query", "zz"}, {"caseSensitive", true}, {"from", 0}});
  // (0, 39), then a step of 1100 rows to column 0: 39 = 7 + 32, 1100 = 12 + 2 * 32 + 32 * 32.
  EXPECT_EQ(reply["cells"], "AnBsiBA");
  // Decoding the same text checks that decode_cells reads the multi-digit numbers back.
  EXPECT_EQ(decode_cells(reply["cells"]), "0:39 1100:0");
}

TEST(SearchCsvSlices, RefuseMistypedArgumentsAndNeedADocument) {
  struct Case {
    Json from, count;
    const char* reply;
  };
  const std::vector<Case> cases = {
      {"0", nullptr,
       R"({"error":"invalid arguments for command search_csv: key \"from\" must be null or a )"
       R"(non-negative integer, got \"0\""})"},
      {-1, nullptr,
       R"({"error":"invalid arguments for command search_csv: key \"from\" must be null or a )"
       R"(non-negative integer, got -1"})"},
      {0, 1.5,
       R"({"error":"invalid arguments for command search_csv: key \"count\" must be null or a )"
       R"(non-negative integer, got 1.5"})"},
  };
  // Each case is refused with an error that names the key and the value given: a string zero, a
  // negative from and a fractional count.
  Driver driver = search_table();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(slice(driver, "abc", false, c.from, c.count), c.reply);
  }
  // `from` null is the Part's array.
  EXPECT_EQ(
      driver.call("search_csv", {{"query", "abc"}, {"caseSensitive", true}, {"from", nullptr}}),
      R"({"ok":[{"row":0,"col":0},{"row":2,"col":0},{"row":3,"col":0}]})");
  // Without a loaded document, the slice form fails the same way as the array form.
  auto replies =
      run_lines({R"({"cmd":"search_csv","args":{"query":"a","caseSensitive":false,"from":0}})"});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], R"({"error":"No file loaded"})");
}

TEST(SearchCsvSlices, JoinedEqualTheWholeArrayOfALargeTable) {
  std::vector<std::vector<std::string>> rows;
  // Needles fall on every 3rd row in column 0 and every 5th row in column 1. That gives 50,000 +
  // 30,000 = 80,000 matches, more than the default slice of 65,536.
  for (size_t r = 0; r < 150000; ++r) {
    rows.push_back({r % 3 == 0 ? "needle" : "hay", r % 5 == 0 ? "NEEDLE" : "", "x"});
  }
  Driver driver({"a", "b", "c"}, rows);
  const Json whole = driver.value("search_csv", {{"query", "needle"}, {"caseSensitive", false}});
  ASSERT_GT(whole.size(), 65536u);  // more than one default slice, and several pieces
  Json joined = Json::array();
  uint64_t id = 0;
  // Slices of 30,000 start at 0, 30,000, 60,000 and 90,000. The last one is past the 80,000
  // matches and returns count 0, which ends the loop.
  for (size_t from = 0;; from += 30000) {
    const Json part = driver.value(
        "search_csv",
        {{"query", "needle"}, {"caseSensitive", false}, {"from", from}, {"count", 30000}});
    ASSERT_EQ(part["total"], whole.size());
    if (from == 0) id = part["id"];
    ASSERT_EQ(part["id"], id);  // one search, read in pieces
    if (part["count"] == 0) break;
    // Each decoded pair is "row:col". Reading the colon into a char turns each pair back into the
    // array's object, so the joined list can be compared whole.
    std::istringstream cells(decode_cells(part["cells"].get<std::string>()));
    size_t row = 0, col = 0, k = 0;
    char colon = 0;
    for (; cells >> row >> colon >> col; ++k) joined.push_back({{"row", row}, {"col", col}});
    ASSERT_EQ(k, part["count"].get<size_t>());
  }
  EXPECT_EQ(joined, whole);

  // However many matches, a reply carries one slice: the default is 65,536 of them, and
  // no count asked for gets more than 2^20.
  const std::string first =
      driver.call("search_csv", {{"query", "needle"}, {"caseSensitive", false}, {"from", 0}});
  EXPECT_EQ(Json::parse(first)["ok"]["count"], 65536u);
  EXPECT_LT(first.size(), 65536u * 3);  // a match in a few characters
  const std::string most = driver.call(
      "search_csv",
      {{"query", "needle"}, {"caseSensitive", false}, {"from", 0}, {"count", UINT64_MAX}});
  EXPECT_EQ(Json::parse(most)["ok"]["count"], whole.size());
}

TEST(SearchCsvSlices, TheKeptListGoesWithEveryChangeOfTheContent) {
  Driver driver({"h"}, {{"cat"}, {"dog"}, {"cat"}});
  // The kept list lives in the document's last_search, so this shows whether a list is held right
  // now.
  const auto kept = [&driver] { return driver.document().last_search.has_value(); };
  const uint64_t first = slice_id(driver, "cat");
  EXPECT_EQ(slice_id(driver, "cat"), first);  // read again, not searched again
  EXPECT_TRUE(kept());
  // The Part's array neither uses nor drops it; a filter is no content.
  driver.call("search_csv", {{"query", "dog"}, {"caseSensitive", false}});
  // set_filter changes only the view, so the list for "cat" survives and the next read returns its
  // id.
  driver.call("set_filter", {{"column", 0}, {"op", "equals"}, {"value", "dog"}});
  EXPECT_EQ(slice_id(driver, "cat"), first);

  // Each change drops the list; the next read searches the changed rows.
  struct Step {
    const char* name;
    Json args;
    const char* after;  // the slice read after the step
  };
  // The table starts as cat, dog, cat. update_cell makes row 1 "cat too", undo and redo switch it
  // back and forth, delete_row removes row 0, replace_all leaves no "cat", and new_file empties
  // the table.
  const std::vector<Step> steps = {
      {"update_cell",
       {{"row", 1}, {"col", 0}, {"value", "cat too"}},
       "total=3 from=0 count=3 0:0 1:0 2:0"},
      {"undo", Json::object(), "total=2 from=0 count=2 0:0 2:0"},
      {"redo", Json::object(), "total=3 from=0 count=3 0:0 1:0 2:0"},
      {"delete_row", {{"row", 0}}, "total=2 from=0 count=2 0:0 1:0"},
      {"replace_all",
       {{"find", "cat"}, {"replace", "cow"}, {"caseSensitive", false}},
       "total=0 from=0 count=0"},
      {"new_file", Json::object(), "total=0 from=0 count=0"},
  };
  uint64_t id = first;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Checking right after the step shows that the edit itself dropped the list, before any read
    // builds a new one.
    EXPECT_EQ(driver.call(step.name, step.args).substr(0, 6), R"({"ok":)");
    EXPECT_FALSE(kept());
    EXPECT_EQ(slice(driver, "cat", false, 0), step.after);
    const uint64_t now = slice_id(driver, "cat");
    EXPECT_GT(now, id);  // a new list has a new id, also in a new document
    id = now;
  }
  // Another query replaces the kept list.
  EXPECT_GT(slice_id(driver, "dog"), id);
  // The "dog" read took at least id + 1, so a "cat" id above that shows the earlier "cat" list was
  // not kept beside it.
  EXPECT_GT(slice_id(driver, "cat"), id + 1);
}

std::string replace_all(Driver& driver, const std::string& find, const std::string& replace,
                        bool case_sensitive) {
  return driver.call("replace_all",
                     {{"find", find}, {"replace", replace}, {"caseSensitive", case_sensitive}});
}

TEST(ReplaceAll, CountsChangedCellsAndRecordsOneEdit) {
  struct Case {
    std::vector<std::string> cells;
    std::string find, replace;
    bool case_sensitive;
    const char* state;  // afterwards
    size_t count;
  };
  // The count is the number of cells changed, not the number of occurrences: "AaA" with case
  // ignored becomes "bbb" and counts as one cell. Matches are replaced left to right without
  // overlap, so "aaa" with "aa" gives "ba". A replacement equal to the find text records no edit,
  // while "ab" to "AB" still counts even though the cell reads the same.
  const std::vector<Case> cases = {
      {{"AaA", "b"}, "a", "b", false, "h|bbb|b dirty undo=1 redo=0", 1},
      {{"AaA", "a"}, "a", "b", true, "h|AbA|b dirty undo=1 redo=0", 2},
      {{"aaa"}, "aa", "b", false, "h|ba dirty undo=1 redo=0", 1},
      {{"xax", "x"}, "x", "", true, "h|a| dirty undo=1 redo=0", 2},
      {{"AB"}, "ab", "AB", false, "h|AB dirty undo=1 redo=0", 1},  // same text, still a change
      {{"AB"}, "ab", "AB", true, "h|AB clean undo=0 redo=0", 0},
      {{"aa"}, "a", "a", false, "h|aa clean undo=0 redo=0", 0},
      {{"aa"}, "", "x", false, "h|aa clean undo=0 redo=0", 0},
      {{"no"}, "yes", "x", false, "h|no clean undo=0 redo=0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    std::vector<std::vector<std::string>> rows;
    for (const std::string& cell : c.cells) rows.push_back({cell});
    // Each case gets a fresh one-column driver, so its state string starts from empty undo and
    // redo stacks.
    Driver driver({"h"}, rows);
    const Json reply = Json::parse(replace_all(driver, c.find, c.replace, c.case_sensitive))["ok"];
    EXPECT_EQ(reply["count"], c.count);
    // can_undo is true only when some cell changed, since a zero count records no edit.
    EXPECT_EQ(reply["can_undo"], c.count > 0);
    EXPECT_EQ(reply["can_redo"], false);
    EXPECT_EQ(driver.state(), c.state);
  }
}

TEST(ReplaceAll, UndoAndRedoSwapTheChangedRowsRecords) {
  Driver driver({"a", "b"}, {{"cat", "Cat"}, {"dog", "concat"}, {"CAT", "x"}});
  // With case ignored, "cat" hits four cells in three rows, including inside "concat". The reply's
  // initial_rows already shows the replaced text.
  EXPECT_EQ(replace_all(driver, "cat", "fox", false),
            R"({"ok":{"count":4,"total_rows":3,"initial_rows":[["fox","fox"],["dog","confox"],)"
            R"(["fox","x"]],"can_undo":true,"can_redo":false}})");
  {
    model::CsvDocument& document = driver.document();
    // The top undo entry holds the whole replace as one model::ReplaceAll edit.
    const auto& edit = std::get<model::ReplaceAll>(document.undo_stack.back());
    EXPECT_EQ(edit.count, 4u);
    EXPECT_EQ(edit.rows.size(), 3u);  // each changed row's record once
    ASSERT_TRUE(history::undo(document));
  }
  // Undo restores each original spelling, and redo applies the recorded rows again.
  EXPECT_EQ(driver.table(), "a,b|cat,Cat|dog,concat|CAT,x");
  ASSERT_TRUE(history::redo(driver.document()));
  EXPECT_EQ(driver.table(), "a,b|fox,fox|dog,confox|fox,x");
}

TEST(ReplaceOne, ReplacesEveryOccurrenceInOneCell) {
  struct Case {
    uint64_t row, col;
    std::string find, replace;
    const char* state;
  };
  // With case ignored, "X" matches the lower-case x. A row or column past the table, text that
  // isn't found, an equal replacement or an empty find all leave the document clean with no edit.
  const std::vector<Case> cases = {
      {0, 1, "x", "y", "h,i|xax,yay|x,x dirty undo=1 redo=0"},
      {0, 0, "X", "y", "h,i|yay,xax|x,x dirty undo=1 redo=0"},
      {2, 0, "x", "y", "h,i|xax,xax|x,x clean undo=0 redo=0"},
      {0, 2, "x", "y", "h,i|xax,xax|x,x clean undo=0 redo=0"},
      {UINT64_MAX, 0, "x", "y", "h,i|xax,xax|x,x clean undo=0 redo=0"},
      {0, 0, "z", "y", "h,i|xax,xax|x,x clean undo=0 redo=0"},
      {0, 0, "x", "x", "h,i|xax,xax|x,x clean undo=0 redo=0"},
      {0, 0, "", "y", "h,i|xax,xax|x,x clean undo=0 redo=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    Driver driver({"h", "i"}, {{"xax", "xax"}, {"x", "x"}});
    const Json reply = driver.value("replace_one", {{"row", c.row},
                                                    {"col", c.col},
                                                    {"find", c.find},
                                                    {"replace", c.replace},
                                                    {"caseSensitive", false}});
    // Whether a change happened is read from the expected state string, since only those cases
    // push an undo entry.
    const bool changed = std::string(c.state).find("undo=1") != std::string::npos;
    EXPECT_EQ(reply["count"], changed ? 1 : 0);
    EXPECT_EQ(driver.state(), c.state);
  }
}

TEST(ReplaceOne, KeepsTheRedoStackWhenNothingChanges) {
  Driver driver({"h"}, {{"a"}});
  // A replace followed by an undo leaves one entry on the redo stack.
  replace_all(driver, "a", "b", true);
  ASSERT_TRUE(history::undo(driver.document()));
  const std::string reply = driver.call(
      "replace_one",
      {{"row", 0}, {"col", 0}, {"find", "q"}, {"replace", "r"}, {"caseSensitive", true}});
  // A replace_one that finds nothing records no edit, so can_redo stays true and the redo stack is
  // not cleared.
  EXPECT_EQ(
      reply,
      R"({"ok":{"count":0,"total_rows":1,"initial_rows":[["a"]],"can_undo":false,"can_redo":true}})");
}

}  // namespace
}  // namespace rowlark

namespace rowlark {
namespace {

TEST(SearchAndReplace, IgnoreTheFilteredView) {
  std::vector<std::vector<std::string>> rows;
  // Even stored rows read "even" and odd ones read "odd", and column 1 runs from "cat 0" to "cat
  // 59".
  for (int i = 0; i < 60; ++i) rows.push_back({i % 2 ? "odd" : "even", "cat " + std::to_string(i)});
  Driver driver({"kind", "text"}, rows);
  // Filtering to "odd" shows 30 of the 60 rows.
  driver.call("set_filter", {{"column", 0}, {"op", "equals"}, {"value", "odd"}});
  const Json found = driver.value("search_csv", {{"query", "cat 1"}, {"caseSensitive", true}});
  ASSERT_EQ(found.size(), 11u);  // 1 and 10 to 19, hidden or not, by stored row
  EXPECT_EQ(found[0], Json::parse(R"({"row":1,"col":1})"));
  EXPECT_EQ(found[1], Json::parse(R"({"row":10,"col":1})"));

  // replace_one takes a stored row, hidden (10) or shown (11).
  driver.call(
      "replace_one",
      {{"row", 10}, {"col", 1}, {"find", "cat"}, {"replace", "dog"}, {"caseSensitive", true}});
  // "cat 5" matches "cat 5" and "cat 50" to "cat 59", eleven cells whether shown or hidden. "cat
  // 5" becomes "x" and "cat 50" becomes "x0".
  const Json reply =
      driver.value("replace_all", {{"find", "cat 5"}, {"replace", "x"}, {"caseSensitive", true}});
  EXPECT_EQ(reply["count"], 11);
  ASSERT_EQ(reply["initial_rows"].size(), 50u);  // the first stored rows, not the view's
  // Row 10 is hidden by the filter, yet it carries replace_one's "dog 10".
  EXPECT_EQ(reply["initial_rows"][10], Json::parse(R"(["even","dog 10"])"));
  EXPECT_EQ(reply["initial_rows"][5], Json::parse(R"(["odd","x"])"));
  // The replace keeps the filtered view of 30 rows.
  EXPECT_EQ(driver.document().view->size(), 30u);
  // Undo reverts only the last edit, the replace_all, so "cat 55" comes back while the earlier
  // replace_one stays.
  EXPECT_EQ(driver.call("undo", Json::object()).substr(0, 6), R"({"ok":)");
  EXPECT_EQ(std::string(driver.document().rows.cell(55, 1)), "cat 55");
}

}  // namespace
}  // namespace rowlark
