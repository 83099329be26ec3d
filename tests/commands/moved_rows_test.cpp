// A sort moves only row handles, and the passes over a whole column then take the rows in
// the order of their records in memory. Their results must be those of the same rows read
// from a file in that order, where the records lie in row order.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "rows/memory_order.h"
#include "support/driver.h"

namespace rowlark {
namespace {

using commands::Json;
using testing::Driver;

// Far more rows than the passes visit in their own order, in columns: a name (with blanks),
// a city, and an amount whose sum depends on the order it is summed in (1e16 swallows a 1
// unless a -1e16 came first), with blanks and a negative zero.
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

class MovedRows : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(11);
    moved_.open(table_text(random));
    rows::RowStore& store = moved_.document().rows;
    // Edited rows get records of their own, apart from the file's.
    for (size_t row = 0; row < store.size(); row += 997) store.set_cell(row, 0, "edited an");
    std::shuffle(store.handles().begin(), store.handles().end(), random);
    ASSERT_FALSE(rows::memory_order(store).empty());
    reference_.open(stored_text(moved_));
  }

  Driver moved_;
  Driver reference_;
};

TEST_F(MovedRows, FilterKeepsTheViewOfTheTableAsRead) {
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

TEST_F(MovedRows, StatisticsAreThoseOfTheTableAsRead) {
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

}  // namespace
}  // namespace rowlark
