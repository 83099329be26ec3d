/*
 * Tests the sort_column command in two ways. One feeds JSON lines through run_lines after opening
 * a temporary CSV file. The other calls an in-memory document through Driver, whose state() string
 * shows the table, filters, view, dirty flag and undo/redo depths. The runner cases check the row
 * order in the reply and the error replies. The Driver cases check that a sort records one edit
 * only when rows move, that undo and redo restore each order, and that a large table's reply
 * carries only its first fifty rows. They also check that rows hidden by a filter are sorted too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/history.h"
#include "support/driver.h"
#include "support/runner.h"

namespace rowlark {
namespace {

using commands::Json;
using testing::Driver;
using testing::run_lines;
using testing::TempFile;

// col and ascending are pasted in as raw JSON text, so callers can send values that are not column
// numbers or booleans, as the Errors test does.
std::string sort_line(const std::string& col, const std::string& ascending) {
  return R"({"cmd":"sort_column","args":{"col":)" + col + R"(,"ascending":)" + ascending + "}}";
}

// Sorts a two-column file (the values, then their stored position) through the runner.
TEST(SortColumn, OrdersTheRowsThroughTheRunner) {
  // The second column holds each row's index in the file, so the expected strings show where every
  // value started. For example, {"10","9","","100"} ascending gives 9:1 10:0 100:3 :2: the numbers
  // go by value, and the empty cell is last in both directions.
  struct Case {
    std::vector<std::string> values;  // as written in the file
    const char* ascending;            // the reply's rows as "value:position ..."
    const char* descending;
  };
  const std::vector<Case> cases = {
      {{"10", "9", "", "100"}, "9:1 10:0 100:3 :2", "100:3 10:0 9:1 :2"},
      {{"b", "A", "a", "B"}, "A:1 a:2 b:0 B:3", "b:0 B:3 A:1 a:2"},
      {{"\"1,000\"", "2", "10"}, "1,000:0 10:2 2:1", "2:1 10:2 1,000:0"},
      {{"-5", "3.5e2", "inf", "0"}, "-5:0 0:3 3.5e2:1 inf:2", "inf:2 3.5e2:1 0:3 -5:0"},
      {{" 5 ", "nan", "3", ""}, "3:2  5 :0 nan:1 :3", "3:2  5 :0 nan:1 :3"},
  };
  for (const Case& c : cases) {
    // Values are written unquoted unless the case carries its own quotes, as "\"1,000\"" does; the
    // reply shows that cell back as 1,000.
    std::string file = "value,position\n";
    for (size_t i = 0; i < c.values.size(); ++i) {
      file += c.values[i] + "," + std::to_string(i) + "\n";
    }
    // The file outlives both directions, and each direction opens it afresh in its own run_lines
    // call, so the descending sort starts from the file order and not from the ascending result.
    TempFile table(file);
    for (bool ascending : {true, false}) {
      SCOPED_TRACE(file + (ascending ? " ascending" : " descending"));
      auto replies =
          run_lines({R"({"cmd":"open_file_path","args":{"path":")" + table.path() + R"("}})",
                     sort_line("0", ascending ? "true" : "false")});
      // One reply for the open, one for the sort; only replies[1] is checked.
      ASSERT_EQ(replies.size(), 2u);
      const Json reply = Json::parse(replies[1]);
      ASSERT_TRUE(reply.contains("ok")) << replies[1];
      EXPECT_EQ(reply["ok"]["total_rows"], c.values.size());
      std::string shown;
      // Each row becomes value:position, with rows separated by spaces; an empty value gives ":2",
      // with nothing before the colon.
      for (const Json& row : reply["ok"]["initial_rows"]) {
        shown += (shown.empty() ? "" : " ") + row[0].get<std::string>() + ":" +
                 row[1].get<std::string>();
      }
      EXPECT_EQ(shown, ascending ? c.ascending : c.descending);
    }
  }
}

// Sorting with no file open fails at once. After new_file, the requests exercise the bounds check
// and the argument checks; replies[0], the new_file reply, is not checked.
TEST(SortColumn, Errors) {
  EXPECT_EQ(run_lines({sort_line("0", "true")}),
            std::vector<std::string>{R"({"error":"No file loaded"})"});
  auto replies = run_lines({R"({"cmd":"new_file"})", sort_line("3", "true"),
                            sort_line("18446744073709551615", "true"), sort_line("0", "1"),
                            R"({"cmd":"sort_column","args":{"col":0}})"});
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[1], R"({"error":"Column out of bounds"})");
  // 18446744073709551615 is 2^64-1; it is accepted as a column index and only then refused by the
  // bounds check, not as a bad argument.
  EXPECT_EQ(replies[2], R"({"error":"Column out of bounds"})");
  EXPECT_EQ(
      replies[3],
      R"({"error":"invalid arguments for command sort_column: key \"ascending\" must be a boolean, got 1"})");
  EXPECT_EQ(
      replies[4],
      R"({"error":"invalid arguments for command sort_column: missing required key \"ascending\""})");
}

// Rows already in ascending order by n leave the document clean with nothing to undo. Each later
// sort that moves rows adds one undo step and marks the document dirty.
TEST(SortColumn, RecordsOneEditOnlyWhenARowMoves) {
  Driver driver({"n", "s"}, {{"1", "b"}, {"2", "a"}, {"3", "c"}});
  EXPECT_EQ(driver.call("sort_column", {{"col", 0}, {"ascending", true}}),
            R"({"ok":{"total_rows":3,"initial_rows":[["1","b"],["2","a"],["3","c"]]}})");
  EXPECT_EQ(driver.state(), "n,s|1,b|2,a|3,c clean undo=0 redo=0");
  driver.call("sort_column", {{"col", 0}, {"ascending", false}});
  EXPECT_EQ(driver.state(), "n,s|3,c|2,a|1,b dirty undo=1 redo=0");
  // Sorting by s puts a, b, c first to last: 2,a|1,b|3,c.
  driver.call("sort_column", {{"col", 1}, {"ascending", true}});
  EXPECT_EQ(driver.state(), "n,s|2,a|1,b|3,c dirty undo=2 redo=0");

  // Undo steps back one sort at a time, first to the descending order and then to the original.
  // Redo then reapplies only the descending sort, leaving one step on each stack.
  ASSERT_TRUE(history::undo(driver.document()));
  EXPECT_EQ(driver.table(), "n,s|3,c|2,a|1,b");
  ASSERT_TRUE(history::undo(driver.document()));
  EXPECT_EQ(driver.table(), "n,s|1,b|2,a|3,c");
  ASSERT_TRUE(history::redo(driver.document()));
  EXPECT_EQ(driver.state(), "n,s|3,c|2,a|1,b dirty undo=1 redo=1");

  // A single row cannot move, so even a descending sort records nothing and the document stays
  // clean.
  Driver single({"n"}, {{"x"}});
  single.call("sort_column", {{"col", 0}, {"ascending", false}});
  EXPECT_EQ(single.state(), "n|x clean undo=0 redo=0");
}

// Descending over 0..119, total_rows is 120 but only 50 rows come back, the first fifty of the new
// stored order: 119 down to 119 - 49 = 70.
TEST(SortColumn, SendsTheFirstFiftyStoredRows) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 120; ++i) rows.push_back({std::to_string(i)});
  Driver driver({"n"}, rows);
  const Json reply = driver.value("sort_column", {{"col", 0}, {"ascending", false}});
  EXPECT_EQ(reply["total_rows"], 120);
  ASSERT_EQ(reply["initial_rows"].size(), 50u);
  EXPECT_EQ(reply["initial_rows"][0][0], "119");
  EXPECT_EQ(reply["initial_rows"][49][0], "70");
}

}  // namespace
}  // namespace rowlark

namespace rowlark {
namespace {

// With a filter keeping tag x, the sort still reorders all four stored rows, and the reply lists
// all of them, hidden y rows included. The view is rebuilt from the new order, so the x rows now
// sit at stored indices 2 and 3. Undo puts back both the old order and the view 0,2, and redo
// restores both.
TEST(SortColumn, ReordersHiddenRowsTooAndRefreshesTheView) {
  Driver driver({"n", "tag"}, {{"3", "x"}, {"1", "y"}, {"2", "x"}, {"0", "y"}});
  driver.call("set_filter", {{"column", 1}, {"op", "equals"}, {"value", "x"}});
  EXPECT_EQ(driver.call("sort_column", {{"col", 0}, {"ascending", true}}),
            R"({"ok":{"total_rows":4,"initial_rows":[["0","y"],["1","y"],["2","x"],["3","x"]]}})");
  EXPECT_EQ(driver.state(), "n,tag|0,y|1,y|2,x|3,x filters=1:x view=2,3 dirty undo=1 redo=0");
  // Only the start of the reply is checked: it must be an ok object.
  EXPECT_EQ(driver.call("undo", Json::object()).substr(0, 6), R"({"ok":)");
  EXPECT_EQ(driver.state(), "n,tag|3,x|1,y|2,x|0,y filters=1:x view=0,2 dirty undo=0 redo=1");
  EXPECT_EQ(driver.call("redo", Json::object()).substr(0, 6), R"({"ok":)");
  EXPECT_EQ(driver.state(), "n,tag|0,y|1,y|2,x|3,x filters=1:x view=2,3 dirty undo=1 redo=0");
}

}  // namespace
}  // namespace rowlark
