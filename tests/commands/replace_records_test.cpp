// A replace hands the changed rows' old records to the history, which undo and redo swap
// back, instead of keeping copies of their texts. What such records must survive: the
// store's arena going (a reclaim after most rows were replaced), sorts that move the rows,
// columns added and removed around them, the history dropping the edit once fifty more
// follow it, and a new edit emptying the redo list that holds the new records. Each walk
// compares the whole table after every step with what undoing back to it and redoing
// again give; the sanitizer build sees a record read after it was freed, or leaked.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/driver.h"

namespace rowlark {
namespace {

using commands::Json;
using testing::Driver;

struct Step {
  const char* name;
  Json args;
  bool reclaims = false;  // leaves every row in a fresh arena
};

Json replace(const char* find, const char* by, bool case_sensitive) {
  return {{"find", find}, {"replace", by}, {"caseSensitive", case_sensitive}};
}

// `rows` rows of "id,word,tag": every seventh word holds an "x", every third tag "Ab".
std::string table_csv(size_t rows) {
  std::string csv = "id,word,tag\n";
  for (size_t i = 0; i < rows; ++i) {
    csv += std::to_string(i) + "," + (i % 7 == 0 ? "box" : "cat") + std::to_string(i % 13) + "," +
           (i % 3 == 0 ? "Ab" : "cd") + "\n";
  }
  return csv;
}

// A paste over the word of every row: every row gets a new record, so most of the arena is
// dead and the next refresh reclaims it (with the held records rewritten).
Json paste_every_word(size_t rows) {
  std::string text;
  for (size_t i = 0; i < rows; ++i) text += (i ? "\n" : "") + std::string(i % 2 ? "px" : "q");
  return {{"selStartRow", 0},
          {"selEndRow", rows - 1},
          {"selStartCol", 1},
          {"selEndCol", 1},
          {"text", text}};
}

// Runs the steps, then undoes them all and redoes them all, comparing the table with the
// one each step left.
void walk(Driver& driver, const std::vector<Step>& steps) {
  std::vector<std::string> tables = {driver.table()};
  for (const Step& step : steps) {
    const std::string reply = driver.call(step.name, step.args);
    ASSERT_EQ(reply.rfind(R"({"ok":)", 0), 0u) << step.name << ": " << reply.substr(0, 200);
    if (step.reclaims) {
      EXPECT_EQ(driver.document().rows.rows_outside_arena(), 0u) << step.name;
    }
    tables.push_back(driver.table());
  }
  for (size_t k = steps.size(); k > 0; --k) {
    SCOPED_TRACE(std::string("undo of ") + steps[k - 1].name);
    ASSERT_NE(driver.call("undo").find(R"("ok")"), std::string::npos);
    ASSERT_EQ(driver.table(), tables[k - 1]);
  }
  for (size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE(std::string("redo of ") + steps[k].name);
    ASSERT_NE(driver.call("redo").find(R"("ok")"), std::string::npos);
    ASSERT_EQ(driver.table(), tables[k + 1]);
  }
}

TEST(ReplaceRecords, UndoAndRedoGiveEveryTableBackAfterReclaimsSortsAndColumnChanges) {
  const size_t rows = 100000;
  Driver driver(table_csv(rows));
  walk(driver, {
                   {"replace_all", replace("x", "xyz", true)},
                   {"sort_column", {{"col", 1}, {"ascending", false}}},
                   // Rows replaced twice: the history holds the first replace's new records.
                   {"replace_all", replace("Y", "", false)},
                   // Most of the arena dead: the reclaim rewrites every row, and the
                   // records the history holds.
                   {"paste_range", paste_every_word(rows), true},
                   {"replace_all", replace("ab", "ABC", false)},
                   {"sort_column", {{"col", 0}, {"ascending", true}}},
                   // Narrow rows: the added column's cells are in no record.
                   {"add_column", Json::object()},
                   {"update_cell", {{"row", 5}, {"col", 3}, {"value", "pxq"}}},
                   {"replace_all", replace("px", "z", true)},
                   {"delete_column", {{"col", 0}}},
                   {"replace_all", replace("ABC", "-", true)},
               });
}

TEST(ReplaceRecords, EditsDroppedFromEitherListFreeTheirRecords) {
  Driver driver(table_csv(3000));
  const std::string before = driver.table();
  ASSERT_NE(driver.call("replace_all", replace("box", "crate", true)).find(R"("count":429)"),
            std::string::npos);
  const std::string replaced = driver.table();
  // Undone, the edit holds the new records; a new edit empties the redo list.
  ASSERT_NE(driver.call("undo").find(R"("ok")"), std::string::npos);
  ASSERT_EQ(driver.table(), before);
  ASSERT_NE(
      driver.call("update_cell", {{"row", 0}, {"col", 0}, {"value", "first"}}).find(R"("ok")"),
      std::string::npos);
  EXPECT_EQ(driver.call("redo"), R"({"error":"Nothing to redo"})");
  ASSERT_NE(driver.call("undo").find(R"("ok")"), std::string::npos);
  ASSERT_EQ(driver.table(), before);

  // Fifty edits after it, the replace leaves the history with the old records it held.
  ASSERT_NE(driver.call("replace_all", replace("box", "crate", true)).find(R"("ok")"),
            std::string::npos);
  ASSERT_EQ(driver.table(), replaced);
  for (int i = 0; i < 50; ++i) {
    ASSERT_NE(driver.call("update_cell", {{"row", 1}, {"col", 2}, {"value", std::to_string(i)}})
                  .find(R"("ok")"),
              std::string::npos);
  }
  for (int i = 0; i < 50; ++i) ASSERT_NE(driver.call("undo").find(R"("ok")"), std::string::npos);
  EXPECT_EQ(driver.call("undo"), R"({"error":"Nothing to undo"})");
  EXPECT_EQ(driver.table(), replaced);
  for (int i = 0; i < 50; ++i) ASSERT_NE(driver.call("redo").find(R"("ok")"), std::string::npos);
  EXPECT_EQ(driver.document().undo_stack.size(), 50u);
}

}  // namespace
}  // namespace rowlark
