#include "commands/filter_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/allocations.h"
#include "support/driver.h"

namespace rowlark {
namespace {

using commands::Json;
using testing::Driver;

Json filter_args(size_t column, const std::string& op, const std::string& value) {
  return {{"column", column}, {"op", op}, {"value", value}};
}

// The stored rows in the view, "-" when there is none.
std::string view_of(Driver& session) {
  const model::CsvDocument& document = session.document();
  if (!document.view) return "-";
  std::string out;
  for (size_t row : *document.view) out += (out.empty() ? "" : ",") + std::to_string(row);
  return out;
}

// Cells chosen for the operators: capital and small accented letters, Greek words whose
// lower-case forms end in a final sigma, blanks of several kinds.
const std::string kOperatorTable =
    "name,note\n"
    "xABCx,\xC3\x89"
    "cole\n"                               // 0: École
    "\xC3\x89,\xCE\x91\xCE\xA3\xCE\x92\n"  // 1: É, ΑΣΒ
    ",\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3\n"  // 2: (empty), ΟΔΟΣ
    " , \t\xC2\xA0\n"                      // 3: one blank; blank, tab, no-break space
    "abc,\xE3\x80\x80\n"                   // 4: abc, ideographic space
    "\xC3\xA9,plain\n";                    // 5: é, plain

TEST(SetFilter, EachOperatorKeepsExactlyThePassingRows) {
  struct Case {
    size_t column;
    const char* op;
    std::string value;
    const char* view;
  };
  const std::vector<Case> cases = {
      {0, "contains", "", ""},  // an empty text is found nowhere
      {0, "contains", "abc", "0,4"},
      {0, "contains", "\xC3\xA9", "5"},  // ASCII folding only: é does not find É
      {0, "equals", "", "2"},            // zero characters, not one blank
      {0, "equals", "ABC", "4"},
      {0, "equals", "abcx", ""},
      {1, "starts_with", "\xC3\xA9", "0"},  // é starts École
      {0, "starts_with", "\xC3\xA9", "1,5"},
      {0, "starts_with", "", "0,1,2,3,4,5"},
      {0, "ends_with", "BCX", "0"},
      // The typed letters lower-case with a final sigma, the cell's with an ordinary one.
      {1, "starts_with", "\xCE\x91\xCE\xA3", "1"},  // ΑΣ starts ΑΣΒ
      {1, "ends_with", "\xCE\xA3", "2"},            // Σ ends ΟΔΟΣ
      {1, "ends_with", "\xCF\x83", "2"},            // and so does σ
      {1, "ends_with", "\xCE\x9F\xCE\xA3", "2"},
      {1, "empty", "ignored", "3,4"},
      {1, "not_empty", "", "0,1,2,5"},
      {0, "empty", "", "2,3"},
      // A column past every row: all its cells are missing, hence empty.
      {99, "empty", "", "0,1,2,3,4,5"},
      {99, "not_empty", "", ""},
      {99, "contains", "a", ""},
      {99, "equals", "", "0,1,2,3,4,5"},
      {99, "starts_with", "", "0,1,2,3,4,5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.value + " on " + std::to_string(c.column));
    Driver session(kOperatorTable);
    ASSERT_EQ(session.call("set_filter", filter_args(c.column, c.op, c.value)).rfind("{\"ok\"", 0),
              0u);
    EXPECT_EQ(view_of(session), c.view);
  }
}

TEST(SetFilter, RepliesTheFirstFiftyViewRows) {
  std::string table = "n,parity\n";
  for (int i = 0; i < 120; ++i) table += std::to_string(i) + "," + (i % 12 < 7 ? "x" : "y") + "\n";
  Driver session(table);
  const Json result = session.value("set_filter", filter_args(1, "equals", "X"));
  std::vector<std::string> fields;
  for (const auto& [key, value] : result.items()) fields.push_back(key);
  EXPECT_EQ(fields, (std::vector<std::string>{"filtered_total", "total_rows", "initial_rows",
                                              "initial_indices", "filter_columns"}));
  EXPECT_EQ(result["filtered_total"], 70);
  EXPECT_EQ(result["total_rows"], 120);
  ASSERT_EQ(result["initial_indices"].size(), 50u);
  ASSERT_EQ(result["initial_rows"].size(), 50u);
  for (size_t k = 0; k < 50; ++k) {
    const size_t row = result["initial_indices"][k];
    EXPECT_EQ(row, k / 7 * 12 + k % 7);
    EXPECT_EQ(result["initial_rows"][k], Json::array({std::to_string(row), "x"}));
  }
  EXPECT_EQ(result["filter_columns"], Json::array({1}));
}

TEST(SetFilter, ReplyOfAnEmptyView) {
  Driver session("a,b\n1,2\n");
  EXPECT_EQ(session.call("set_filter", filter_args(1, "contains", "")),
            R"({"ok":{"filtered_total":0,"total_rows":1,"initial_rows":[],"initial_indices":[],)"
            R"("filter_columns":[1]}})");
}

TEST(FilterCommands, KeepOneFilterPerColumnInTheOrderLastSet) {
  Driver session("a,b,c\n1,x,p\n2,y,p\n3,x,q\n");
  session.call("set_filter", filter_args(2, "equals", "p"));
  session.call("set_filter", filter_args(0, "not_empty", ""));
  const Json again = session.value("set_filter", filter_args(2, "equals", "q"));
  EXPECT_EQ(again["filter_columns"], Json::array({0, 2}));
  session.call("set_filter", filter_args(1, "equals", "x"));
  EXPECT_EQ(session.state(),
            "a,b,c|1,x,p|2,y,p|3,x,q filters=0:,2:q,1:x view=2 clean undo=0 redo=0");

  // Clearing a column without a filter changes nothing; clearing the others recomputes.
  session.call("clear_filter", {{"column", 7}});
  session.call("clear_filter", {{"column", 2}});
  EXPECT_EQ(session.state(), "a,b,c|1,x,p|2,y,p|3,x,q filters=0:,1:x view=0,2 clean undo=0 redo=0");
  session.call("clear_filter", {{"column", 0}});
  EXPECT_EQ(session.call("clear_filter", {{"column", 1}}),
            R"({"ok":{"filtered_total":3,"total_rows":3,"initial_rows":[["1","x","p"],)"
            R"(["2","y","p"],["3","x","q"]],"initial_indices":[0,1,2],"filter_columns":[]}})");
  EXPECT_EQ(session.state(), "a,b,c|1,x,p|2,y,p|3,x,q clean undo=0 redo=0");

  session.call("set_filter", filter_args(0, "equals", "1"));
  session.call("set_filter", filter_args(1, "equals", "x"));
  EXPECT_EQ(session.call("clear_all_filters"),
            R"({"ok":{"filtered_total":3,"total_rows":3,"initial_rows":[["1","x","p"],)"
            R"(["2","y","p"],["3","x","q"]],"initial_indices":[0,1,2],"filter_columns":[]}})");
  EXPECT_EQ(session.call("undo"), R"({"error":"Nothing to undo"})");  // filters are no edits
}

TEST(FilterCommands, Failures) {
  Driver empty;
  EXPECT_EQ(empty.call("set_filter", filter_args(0, "bogus", "")), R"({"error":"No file loaded"})");
  EXPECT_EQ(empty.call("set_filter", filter_args(0, "equals", "")),
            R"({"error":"No file loaded"})");
  EXPECT_EQ(empty.call("clear_filter", {{"column", 0}}), R"({"error":"No file loaded"})");
  EXPECT_EQ(empty.call("clear_all_filters"), R"({"error":"No file loaded"})");
  EXPECT_EQ(empty.call("get_filter_state"), R"({"error":"No file loaded"})");

  Driver session("a\nx\ny\n");
  session.call("set_filter", filter_args(0, "equals", "x"));
  const std::string before = session.state();
  for (const char* op : {"Contains", "equals ", "", "not-empty"}) {
    EXPECT_EQ(session.call("set_filter", filter_args(0, op, "y")),
              R"({"error":"Unknown filter operator"})")
        << op;
  }
  EXPECT_EQ(
      session.call("set_filter", {{"column", 0}, {"op", "equals"}}),
      R"({"error":"invalid arguments for command set_filter: missing required key \"value\""})");
  EXPECT_EQ(session.call("set_filter", {{"column", -1}, {"op", "equals"}, {"value", ""}})
                .rfind(R"({"error":"invalid arguments for command set_filter: key \"column\")", 0),
            0u);
  EXPECT_EQ(session.call("set_filter", {{"column", 0}, {"op", 1}, {"value", ""}})
                .rfind(R"({"error":"invalid arguments for command set_filter: key \"op\")", 0),
            0u);
  EXPECT_EQ(session.state(), before);
}

TEST(FilterCommands, FetchRowsAndGetFilterStateFollowTheView) {
  Driver session("n\n0\n1\n2\n3\n4\n5\n");
  session.call("set_filter", filter_args(0, "contains", "1"));
  session.call("set_filter", filter_args(0, "not_empty", ""));  // replaces the first
  session.call("update_cell", {{"row", 3}, {"col", 0}, {"value", ""}});
  EXPECT_EQ(session.call("fetch_rows", {{"start", 1}, {"count", 3}}),
            R"({"ok":{"start":1,"rows":[["1"],["2"],["4"]],"indices":[1,2,4]}})");
  EXPECT_EQ(session.value("get_filter_state")["filtered_total"], 5);
}

// Regression: set_filter that ran out of memory answered the error, yet the new filter
// stayed listed with the old view (every row). Every allocation of each filter command is
// failed in turn: the command answers in full with the new state, or answers the error
// with the filters and the view exactly as they were. Filters are no edit: nothing could
// undo half a change.
TEST(FilterCommands, RunningOutOfMemoryLeavesTheFiltersAsTheyWere) {
  const std::vector<std::vector<std::string>> rows = {
      {"1", "x"}, {"2", "y"}, {"3", "x"}, {"4", "xy"}, {"5", ""}};
  const struct {
    const char* command;
    Json args;
  } cases[] = {
      {"set_filter", filter_args(0, "not_empty", "")},     // replaces column 0's
      {"set_filter", filter_args(5, "empty", "")},         // one more
      {"set_filter", filter_args(1, "starts_with", "X")},  // replaces column 1's
      {"set_filter", filter_args(1, "ends_with", "y")},
      {"clear_filter", {{"column", 1}}},
      {"clear_filter", {{"column", 0}}},
      {"clear_filter", {{"column", 9}}},  // none to clear
      {"clear_all_filters", Json::object()},
      {"get_filter_state", Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto filtered = [&] {
      auto session = std::make_unique<Driver>(std::vector<std::string>{"n", "text"}, rows);
      session->call("set_filter", filter_args(0, "not_empty", ""));
      session->call("set_filter", filter_args(1, "contains", "x"));
      return session;
    };
    const std::unique_ptr<Driver> reference = filtered();
    const std::string before = reference->state();
    const std::string full_reply = reference->call(c.command, c.args);
    const std::string after = reference->state();
    ASSERT_EQ(full_reply.rfind(R"({"ok":)", 0), 0u) << full_reply;
    size_t failures = 0;
    for (size_t n = 0;; ++n) {
      const std::unique_ptr<Driver> session = filtered();
      bool failed = false;
      const std::string reply = session->call_failing(c.command, c.args, n, failed);
      if (!failed) {
        EXPECT_EQ(reply, full_reply);
        EXPECT_EQ(session->state(), after);
        break;
      }
      ++failures;
      if (reply == full_reply) {
        EXPECT_EQ(session->state(), after) << "allocation " << n;
      } else {
        ASSERT_EQ(reply, R"({"error":"IO error: Cannot allocate memory"})") << "allocation " << n;
        ASSERT_EQ(session->state(), before) << "allocation " << n;
        ASSERT_EQ(session->call(c.command, c.args), full_reply) << "allocation " << n;
      }
    }
    EXPECT_GT(failures, 0u);
  }
}

// Large enough for the view to be computed in several parts at once: the parts must
// join in row order.
TEST(RefreshView, SplitAmongThreadsKeepsRowOrder) {
  std::string table = "n\n";
  const int rows = 300000;
  for (int i = 0; i < rows; ++i) table += std::to_string(i) + "\n";
  Driver session(table);
  session.call("set_filter", filter_args(0, "ends_with", "7"));
  const model::CsvDocument& document = session.document();
  ASSERT_TRUE(document.view);
  ASSERT_EQ(document.view->size(), static_cast<size_t>(rows / 10));
  for (size_t k = 0; k < document.view->size(); ++k) ASSERT_EQ((*document.view)[k], 10 * k + 7);
}

}  // namespace
}  // namespace rowlark
