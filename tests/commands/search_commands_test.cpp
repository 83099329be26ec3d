#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/search_commands.h"
#include "history/history.h"
#include "support/engine.h"
#include "support/runner.h"

namespace rowlark {
namespace {

using commands::Json;
using testing::Engine;
using testing::run_lines;

// UTF-8: small and capital E with acute accent.
const std::string kSmallE = "\xC3\xA9";
const std::string kCapitalE = "\xC3\x89";

Engine search_table() {
  return Engine({"abc header", "b"}, {{"abc", "none"},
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
  const std::vector<Case> cases = {
      {"abc", false,
       R"(ok [{"row":0,"col":0},{"row":1,"col":0},{"row":1,"col":1},{"row":2,"col":0},{"row":3,"col":0}])"},
      {"abc", true, R"(ok [{"row":0,"col":0},{"row":2,"col":0},{"row":3,"col":0}])"},
      {kSmallE, false, R"(ok [{"row":3,"col":1}])"},  // no folding beyond ASCII
      {kCapitalE, true, R"(ok [{"row":2,"col":1}])"},
      {"header", false, "ok []"},  // headers are not searched
      {"", false, "ok []"},
      {"", true, "ok []"},
  };
  Engine engine = search_table();
  // Search ignores the view: a hidden stored row is found under its stored index.
  engine.with([](model::CsvDocument& document) { document.view = std::vector<size_t>{1, 2}; });
  const std::string before = engine.state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(engine.call("search_csv", {{"query", c.query}, {"caseSensitive", c.case_sensitive}}),
              c.reply);
  }
  EXPECT_EQ(engine.state(), before);
}

TEST(SearchCsv, NeedsADocumentAndBothArguments) {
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
    const std::vector<std::string> row{r % 7 == 0 ? "needle" : "hay", r % 11 == 0 ? "NEEDLE" : ""};
    rows.push_back(rows.make_row(row));
    for (size_t c = 0; c < 2; ++c) {
      if (!row[c].empty() && row[c] != "hay") expected.push_back({r, c});
    }
  }
  const auto found = commands::find_cells(rows, "needle", false);
  ASSERT_EQ(found.size(), expected.size());
  for (size_t i = 0; i < found.size(); ++i) {
    ASSERT_EQ(found[i].row, expected[i].row);
    ASSERT_EQ(found[i].col, expected[i].col);
  }
}

std::string replace_all(Engine& engine, const std::string& find, const std::string& replace,
                        bool case_sensitive) {
  return engine.call("replace_all",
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
  const std::vector<Case> cases = {
      {{"AaA", "b"}, "a", "b", false, "h|bbb|b undo=1 redo=0 dirty", 1},
      {{"AaA", "a"}, "a", "b", true, "h|AbA|b undo=1 redo=0 dirty", 2},
      {{"aaa"}, "aa", "b", false, "h|ba undo=1 redo=0 dirty", 1},
      {{"xax", "x"}, "x", "", true, "h|a| undo=1 redo=0 dirty", 2},
      {{"AB"}, "ab", "AB", false, "h|AB undo=1 redo=0 dirty", 1},  // same text, still a change
      {{"AB"}, "ab", "AB", true, "h|AB undo=0 redo=0 clean", 0},
      {{"aa"}, "a", "a", false, "h|aa undo=0 redo=0 clean", 0},
      {{"aa"}, "", "x", false, "h|aa undo=0 redo=0 clean", 0},
      {{"no"}, "yes", "x", false, "h|no undo=0 redo=0 clean", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    std::vector<std::vector<std::string>> rows;
    for (const std::string& cell : c.cells) rows.push_back({cell});
    Engine engine({"h"}, rows);
    const Json reply =
        Json::parse(replace_all(engine, c.find, c.replace, c.case_sensitive).substr(3));
    EXPECT_EQ(reply["count"], c.count);
    EXPECT_EQ(reply["can_undo"], c.count > 0);
    EXPECT_EQ(reply["can_redo"], false);
    EXPECT_EQ(engine.state(), c.state);
  }
}

TEST(ReplaceAll, UndoRestoresEveryCellAndRedoComputesThemAgain) {
  Engine engine({"a", "b"}, {{"cat", "Cat"}, {"dog", "concat"}, {"CAT", "x"}});
  EXPECT_EQ(replace_all(engine, "cat", "fox", false),
            R"(ok {"count":4,"total_rows":3,"initial_rows":[["fox","fox"],["dog","confox"],)"
            R"(["fox","x"]],"can_undo":true,"can_redo":false})");
  engine.with([](model::CsvDocument& document) {
    const auto& edit = std::get<model::ReplaceAll>(document.undo_stack.back());
    EXPECT_EQ(edit.changes.size(), 4u);
    EXPECT_EQ(edit.changes[2].old_value, "concat");  // row-major: (1, 1) before (2, 0)
    ASSERT_TRUE(history::undo(document));
  });
  EXPECT_EQ(engine.rows(), "a,b|cat,Cat|dog,concat|CAT,x");
  engine.with([](model::CsvDocument& document) { ASSERT_TRUE(history::redo(document)); });
  EXPECT_EQ(engine.rows(), "a,b|fox,fox|dog,confox|fox,x");
}

TEST(ReplaceOne, ReplacesEveryOccurrenceInOneCell) {
  struct Case {
    uint64_t row, col;
    std::string find, replace;
    const char* state;
  };
  const std::vector<Case> cases = {
      {0, 1, "x", "y", "h,i|xax,yay|x,x undo=1 redo=0 dirty"},
      {0, 0, "X", "y", "h,i|yay,xax|x,x undo=1 redo=0 dirty"},
      {2, 0, "x", "y", "h,i|xax,xax|x,x undo=0 redo=0 clean"},
      {0, 2, "x", "y", "h,i|xax,xax|x,x undo=0 redo=0 clean"},
      {UINT64_MAX, 0, "x", "y", "h,i|xax,xax|x,x undo=0 redo=0 clean"},
      {0, 0, "z", "y", "h,i|xax,xax|x,x undo=0 redo=0 clean"},
      {0, 0, "x", "x", "h,i|xax,xax|x,x undo=0 redo=0 clean"},
      {0, 0, "", "y", "h,i|xax,xax|x,x undo=0 redo=0 clean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    Engine engine({"h", "i"}, {{"xax", "xax"}, {"x", "x"}});
    const Json reply = Json::parse(engine
                                       .call("replace_one", {{"row", c.row},
                                                             {"col", c.col},
                                                             {"find", c.find},
                                                             {"replace", c.replace},
                                                             {"caseSensitive", false}})
                                       .substr(3));
    const bool changed = std::string(c.state).find("undo=1") != std::string::npos;
    EXPECT_EQ(reply["count"], changed ? 1 : 0);
    EXPECT_EQ(engine.state(), c.state);
  }
}

TEST(ReplaceOne, KeepsTheRedoStackWhenNothingChanges) {
  Engine engine({"h"}, {{"a"}});
  replace_all(engine, "a", "b", true);
  engine.with([](model::CsvDocument& document) { ASSERT_TRUE(history::undo(document)); });
  const std::string reply = engine.call(
      "replace_one",
      {{"row", 0}, {"col", 0}, {"find", "q"}, {"replace", "r"}, {"caseSensitive", true}});
  EXPECT_EQ(
      reply,
      R"(ok {"count":0,"total_rows":1,"initial_rows":[["a"]],"can_undo":false,"can_redo":true})");
}

}  // namespace
}  // namespace rowlark

namespace rowlark {
namespace {

TEST(SearchAndReplace, IgnoreTheFilteredView) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 60; ++i) rows.push_back({i % 2 ? "odd" : "even", "cat " + std::to_string(i)});
  Engine engine({"kind", "text"}, rows);
  engine.call("set_filter", {{"column", 0}, {"op", "equals"}, {"value", "odd"}});
  const Json found = Json::parse(
      engine.call("search_csv", {{"query", "cat 1"}, {"caseSensitive", true}}).substr(3));
  ASSERT_EQ(found.size(), 11u);  // 1 and 10 to 19, hidden or not, by stored row
  EXPECT_EQ(found[0], Json::parse(R"({"row":1,"col":1})"));
  EXPECT_EQ(found[1], Json::parse(R"({"row":10,"col":1})"));

  // replace_one takes a stored row, hidden (10) or shown (11).
  engine.call(
      "replace_one",
      {{"row", 10}, {"col", 1}, {"find", "cat"}, {"replace", "dog"}, {"caseSensitive", true}});
  const Json reply = Json::parse(
      engine.call("replace_all", {{"find", "cat 5"}, {"replace", "x"}, {"caseSensitive", true}})
          .substr(3));
  EXPECT_EQ(reply["count"], 11);
  ASSERT_EQ(reply["initial_rows"].size(), 50u);  // the first stored rows, not the view's
  EXPECT_EQ(reply["initial_rows"][10], Json::parse(R"(["even","dog 10"])"));
  EXPECT_EQ(reply["initial_rows"][5], Json::parse(R"(["odd","x"])"));
  EXPECT_EQ(engine.with([](model::CsvDocument& document) { return document.view->size(); }), 30u);
  EXPECT_EQ(engine.call("undo", Json::object()).substr(0, 3), "ok ");
  EXPECT_EQ(engine.with([](model::CsvDocument& d) { return std::string(d.rows.cell(55, 1)); }),
            "cat 55");
}

}  // namespace
}  // namespace rowlark
