// A sort moves only row handles, and the passes over a whole column then take
// the rows in the order of their records in memory. Their results must be those
// of the same rows read from a file in that order, where the records lie in row
// order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rows/memory_order.h"
#include "support/driver.h"

namespace rowlark {
namespace {

using commands::Json;
using testing::Driver;

// Far more rows than the passes visit in their own order, in columns: a name
// (with blanks), a city, and an amount whose sum depends on the order it is
// summed in (1e16 swallows a 1 unless a -1e16 came first), with blanks and a
// negative zero.
std::string table_text(std::mt19937& random) {
  const std::vector<std::string> names = {"Anna", "Bernd", "carla", "", " ", "Dan", "Ana Lee"};
  const std::vector<std::string> amounts = {
      "10000000000000000", "-10000000000000000", "1", "-0", "", "2.5", "1,000"};
  std::string table = "name,city,amount\n";
  for (int i = 0; i < 150000; ++i) {
    table += names[random() % names.size()] + "," + (random() % 3 ? "Berlin" : "Bern") + ",\"" +
             amounts[random() % amounts.size()] + "\"\n";
  }
  return table;
}

// The table of `moved`, whose rows were moved, as a file lists it.
std::string stored_text(Driver& moved) {
  const rows::RowStore& store = moved.document().rows;
  std::string table = "name,city,amount\n";
  for (size_t row = 0; row < store.size(); ++row) {
    const std::vector<std::string> cells = store.copy_row(row);
    table += cells[0] + "," + cells[1] + ",\"" + cells[2] + "\"\n";
  }
  return table;
}

// How the rows came to lie in random order in memory.
enum class Move {
  Shuffled,          // the handles shuffled in the store: the passes make their own
                     // order
  Sorted,            // sort_column on the table as read: the sort leaves the order kept
  SortedAfterEdits,  // the same on a table with rows that have records of their
                     // own
  SortedUndoRedo,    // two sorts, one undone and done again: the history keeps the
                     // order
};

std::string name_of(const ::testing::TestParamInfo<Move>& info) {
  switch (info.param) {
    case Move::Shuffled:
      return "Shuffled";
    case Move::Sorted:
      return "Sorted";
    case Move::SortedAfterEdits:
      return "SortedAfterEdits";
    case Move::SortedUndoRedo:
      return "SortedUndoRedo";
  }
  return "";
}

class MovedRows : public ::testing::TestWithParam<Move> {
 protected:
  void SetUp() override {
    std::mt19937 random(11);
    moved_.open(table_text(random));
    rows::RowStore& store = moved_.document().rows;
    if (GetParam() != Move::Sorted) {
      // Edited rows get records of their own, apart from the file's.
      for (size_t row = 0; row < store.size(); row += 997) store.set_cell(row, 0, "edited an");
    }
    switch (GetParam()) {
      case Move::Shuffled:
        std::shuffle(store.handles().begin(), store.handles().end(), random);
        break;
      case Move::Sorted:
      case Move::SortedAfterEdits:
        sort(2);
        break;
      case Move::SortedUndoRedo:
        sort(2);
        sort(0);
        ASSERT_NE(moved_.call("undo").find("\"ok\""), std::string::npos);
        ASSERT_NE(moved_.call("redo").find("\"ok\""), std::string::npos);
        break;
    }
    ASSERT_FALSE(rows::memory_order(store)->empty());
    ASSERT_EQ(GetParam() != Move::Shuffled, static_cast<bool>(store.kept_memory_order()));
    reference_.open(stored_text(moved_));
  }

  void sort(int col) {
    const std::string reply =
        moved_.call("sort_column", Json{{"col", col}, {"ascending", col != 0}});
    ASSERT_NE(reply.find("\"ok\""), std::string::npos) << reply;
  }

  Driver moved_;
  Driver reference_;
};

INSTANTIATE_TEST_SUITE_P(Moves, MovedRows,
                         ::testing::Values(Move::Shuffled, Move::Sorted, Move::SortedAfterEdits,
                                           Move::SortedUndoRedo),
                         name_of);

TEST_P(MovedRows, FilterKeepsTheViewOfTheTableAsRead) {
  struct Step {
    size_t column;
    const char* op;
    const char* value;
  };
  // Each step adds a filter to those before: the last ones combine three.
  const std::vector<Step> steps = {
      {0, "contains", "an"}, {1, "equals", "BERN"}, {2, "ends_with", "1"}, {0, "empty", ""}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.op) + " " + step.value);
    const Json args = {{"column", step.column}, {"op", step.op}, {"value", step.value}};
    const std::string reply = moved_.call("set_filter", args);
    EXPECT_EQ(reply, reference_.call("set_filter", args));
    ASSERT_TRUE(moved_.document().view && reference_.document().view);
    EXPECT_EQ(*moved_.document().view, *reference_.document().view);
    EXPECT_GT(Json::parse(reply)["ok"]["filtered_total"].get<int>(), 0) << reply;
  }
}

TEST_P(MovedRows, StatisticsAreThoseOfTheTableAsRead) {
  for (int col = 0; col < 3; ++col) {
    for (const bool force_text : {false, true}) {
      SCOPED_TRACE(std::to_string(col) + (force_text ? " as text" : ""));
      const Json args = {{"col", col}, {"forceText", force_text}};
      const std::string reply = moved_.call("describe_column", args);
      EXPECT_EQ(reply, reference_.call("describe_column", args));
      EXPECT_EQ(reply.find("\"error\""), std::string::npos) << reply;
    }
  }
  // The amounts are numbers: their sum is the one in row order.
  const Json amounts = moved_.value("describe_column", {{"col", 2}});
  EXPECT_EQ(amounts["kind"], "numeric");
}

TEST_P(MovedRows, SearchListsTheMatchesOfTheTableAsRead) {
  struct Query {
    const char* text;
    bool case_sensitive;
  };
  // Matches in one column and in several of a row, a needle that spans a
  // separator in memory ("n,B" lies across two cells and matches none), and one
  // found nowhere.
  for (const Query& query : std::vector<Query>{
           {"an", false}, {"e", true}, {"1", false}, {"n,B", false}, {"zz", false}}) {
    SCOPED_TRACE(query.text);
    const Json args = {{"query", query.text}, {"caseSensitive", query.case_sensitive}};
    const std::string full = moved_.call("search_csv", args);
    EXPECT_EQ(full, reference_.call("search_csv", args));
    // The compact slices the page reads, from the start and from the middle of
    // the list.
    const size_t total = Json::parse(full)["ok"].size();
    for (const size_t from : {size_t{0}, total / 2}) {
      Json sliced = args;
      sliced["from"] = from;
      sliced["count"] = 5000;
      // Each kept list has an id of its own; the rest is the same.
      Json slice = Json::parse(moved_.call("search_csv", sliced));
      Json reference = Json::parse(reference_.call("search_csv", sliced));
      ASSERT_TRUE(slice.contains("ok") && reference.contains("ok")) << slice << reference;
      slice["ok"].erase("id");
      reference["ok"].erase("id");
      EXPECT_EQ(slice, reference);
      EXPECT_EQ(slice["ok"]["total"], total);
    }
    if (std::string_view(query.text) != "zz" && std::string_view(query.text) != "n,B") {
      EXPECT_GT(total, 1000u);
    }
  }
}

TEST_P(MovedRows, ReplaceChangesTheCellsOfTheTableAsRead) {
  const Json args = {{"find", "ERL"}, {"replace", "erl-"}, {"caseSensitive", false}};
  const std::string reply = moved_.call("replace_all", args);
  EXPECT_EQ(reply, reference_.call("replace_all", args));
  EXPECT_GT(Json::parse(reply)["ok"]["count"].get<int>(), 1000) << reply;
  EXPECT_EQ(stored_text(moved_), stored_text(reference_));
  // The order kept from before is gone with the change; the passes after it
  // still see the table as it is, and undo gives back the rows as they were.
  EXPECT_FALSE(moved_.document().rows.kept_memory_order());
  const Json search = {{"query", "erl-"}, {"caseSensitive", true}};
  EXPECT_EQ(moved_.call("search_csv", search), reference_.call("search_csv", search));
  // The search built the order again, and keeps it for the passes after it.
  EXPECT_TRUE(moved_.document().rows.kept_memory_order());
  ASSERT_NE(reference_.call("undo").find("\"ok\""), std::string::npos);
  ASSERT_NE(moved_.call("undo").find("\"ok\""), std::string::npos);
  EXPECT_EQ(stored_text(moved_), stored_text(reference_));
  ASSERT_NE(reference_.call("redo").find("\"ok\""), std::string::npos);
  ASSERT_NE(moved_.call("redo").find("\"ok\""), std::string::npos);
  EXPECT_EQ(stored_text(moved_), stored_text(reference_));
}

// Numbers of many distinct texts, plain ones and numbers in other forms, after a sort by
// another column: the statistics must be those of the table as read, and the distinct
// texts and leaders those of the texts.
TEST(SortedRows, NumericStatisticsAreThoseOfTheTableAsRead) {
  std::mt19937 random(19);
  auto amount = [&]() -> std::string {
    const uint32_t draw = random();
    const std::string digits = std::to_string(draw % 100000);
    switch (draw % 9) {
      case 0:
        return draw % 2 ? "-0" : "0.00";
      case 1:
        return "+" + digits;
      case 2:
        return std::to_string(1 + draw % 999) + "," + std::to_string(100 + draw % 900);
      case 3:
        return digits + "e2";
      case 4:
        return "1000000000000" + std::to_string(100 + draw % 900);  // 16 digits
      case 5:
        return draw % 4 ? "" : " ";
      default:
        return "-" + std::to_string(draw % 3000) + "." + std::to_string(10 + draw % 90);
    }
  };
  std::string table = "key,amount\n";
  for (int i = 0; i < 150000; ++i) {
    table += std::to_string(random() % 1000000) + ",\"" + amount() + "\"\n";
  }
  Driver moved;
  moved.open(table);
  ASSERT_NE(moved.call("sort_column", Json{{"col", 0}, {"ascending", true}}).find("\"ok\""),
            std::string::npos);
  const rows::RowStore& store = moved.document().rows;
  ASSERT_TRUE(store.kept_memory_order());
  std::string as_stored = "key,amount\n";
  for (size_t row = 0; row < store.size(); ++row) {
    const std::vector<std::string> cells = store.copy_row(row);
    as_stored += cells[0] + ",\"" + cells[1] + "\"\n";
  }
  Driver reference;
  reference.open(as_stored);
  for (const Json& range : {Json::object(), Json{{"startRow", 70001}, {"endRow", 123}}}) {
    SCOPED_TRACE(range.dump());
    Json args = range;
    args["col"] = 1;
    const Json numeric = moved.value("describe_column", args);
    EXPECT_EQ(numeric, reference.value("describe_column", args));
    EXPECT_EQ(numeric["kind"], "numeric");
    EXPECT_GT(numeric["unique"].get<int>(), 20000);
    args["forceText"] = true;
    const Json texts = moved.value("describe_column", args);
    EXPECT_EQ(texts["kind"], "text");
    EXPECT_EQ(numeric["unique"], texts["unique"]);
    EXPECT_EQ(numeric["top"], texts["top"]);
  }
}

// A memory order kept across commands is made from the one before at every sort, undo and
// redo of a sort: after any of them, and after edits and filters between them, it must
// name every row once, each with the handle the row has; where it never had to be built
// from the records' addresses, it lists them as the table as read did (the file's order).
TEST(SortedRows, TheKeptMemoryOrderFollowsEverySortUndoAndRedo) {
  std::mt19937 random(23);
  Driver driver;
  driver.open(table_text(random));
  const rows::RowStore& store = driver.document().rows;
  const std::vector<rows::RowHandle> as_read(store.handles().begin(), store.handles().end());
  auto ok = [&](const std::string& name, const Json& args = Json::object()) {
    const std::string reply = driver.call(name, args);
    ASSERT_NE(reply.find("\"ok\""), std::string::npos) << name << " " << reply;
  };
  auto sort = [&](int col, bool ascending) {
    ok("sort_column", Json{{"col", col}, {"ascending", ascending}});
  };
  // Whether no step so far made the order from the records' addresses (an edit gives rows
  // records of their own, and the next pass builds the order anew).
  bool derived_only = true;
  auto check = [&](const std::string& step) {
    SCOPED_TRACE(step);
    const rows::SharedMemoryOrder kept = store.kept_memory_order();
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), store.size());
    ASSERT_EQ(kept->handles.size(), store.size());
    std::vector<bool> seen(store.size());
    for (size_t i = 0; i < kept->size(); ++i) {
      const uint32_t row = kept->rows[i];
      ASSERT_LT(row, store.size()) << "at " << i;
      ASSERT_FALSE(seen[row]) << "row " << row << " twice";
      seen[row] = true;
      ASSERT_EQ(kept->handles[i], store.handle(row)) << "at " << i;
      if (derived_only) {
        ASSERT_EQ(kept->handles[i], as_read[i]) << "at " << i;
      }
    }
  };
  sort(2, true);
  check("sort by amount");
  sort(1, true);
  check("then by city");
  sort(1, true);
  check("by city again, which moves nothing");
  sort(0, false);
  check("by name, descending");
  ok("undo");
  check("undo");
  ok("undo");
  check("undo again");
  ok("redo");
  check("redo");
  ok("set_filter", Json{{"column", 1}, {"op", "equals"}, {"value", "Bern"}});
  sort(2, false);
  check("sort with a filter");
  ok("clear_filter", Json{{"column", 1}});
  ok("update_cell", Json{{"row", 5}, {"col", 0}, {"value", "edited"}});
  EXPECT_FALSE(store.kept_memory_order());
  derived_only = false;
  sort(1, false);
  check("sort after an edit");
  sort(2, true);
  check("and another");
  ok("undo");
  check("undo after the edit");
  ok("undo");
  ok("undo");
  EXPECT_FALSE(store.kept_memory_order());  // the undone edit let it go
  ok("undo");
  check("undo of the sort before the edit");
  ok("redo");
  check("redo of it");
}

}  // namespace
}  // namespace rowlark
