/*
 * Tests the undo and redo commands through the test Driver, which sends a command with JSON
 * arguments and reports either the reply text or a one-line summary of the document: its cells,
 * filters, view, clean or dirty flag, and undo and redo counts. Edits are made with update_cell,
 * add_column and delete_column. The tests check that each undo or redo replies with the headers,
 * the stored rows and what is left on each side, and that only the fifty newest edits are kept.
 * They also check that a new edit empties the redo side and that filters are never history, while
 * the view is recomputed after every step.
 */
#include "commands/history_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "support/driver.h"

namespace rowlark::commands {
namespace {

using testing::Driver;

// Arguments for update_cell that put value in the first column of the first stored row.
Json set_a1(const std::string& value) { return {{"row", 0}, {"col", 0}, {"value", value}}; }

TEST(UndoRedo, ReplyCarriesTheDocumentAndWhatIsLeft) {
  Driver session("a,b\n1,2\n");
  session.call("update_cell", set_a1("x"));
  EXPECT_EQ(session.call("undo"),
            R"({"ok":{"headers":["a","b"],"total_rows":1,"initial_rows":[["1","2"]],)"
            R"("can_undo":false,"can_redo":true}})");
  EXPECT_EQ(session.call("redo"),
            R"({"ok":{"headers":["a","b"],"total_rows":1,"initial_rows":[["x","2"]],)"
            R"("can_undo":true,"can_redo":false}})");
}

TEST(UndoRedo, Failures) {
  Driver empty;
  EXPECT_EQ(empty.call("undo"), R"({"error":"No file loaded"})");
  EXPECT_EQ(empty.call("redo"), R"({"error":"No file loaded"})");

  Driver session("a\n1\n");
  EXPECT_EQ(session.call("undo"), R"({"error":"Nothing to undo"})");
  EXPECT_EQ(session.call("redo"), R"({"error":"Nothing to redo"})");
  EXPECT_EQ(session.state(), "a|1 clean undo=0 redo=0");
}

TEST(UndoRedo, KeepsTheFiftyNewestEdits) {
  Driver session("a\nstart\n");
  for (int i = 0; i < 51; ++i) session.call("update_cell", set_a1(std::to_string(i)));
  for (int i = 0; i < 50; ++i) ASSERT_EQ(session.call("undo").rfind("{\"ok\"", 0), 0u) << i;
  EXPECT_EQ(session.call("undo"), R"({"error":"Nothing to undo"})");
  // Fifty-one edits were made but only the newest fifty are kept, so after fifty undos the cell
  // holds "0", the first edit's value, not "start".
  EXPECT_EQ(session.state(), "a|0 dirty undo=0 redo=50");  // the first change stays

  // Twenty steps back and a new edit: nothing left to redo, 31 to undo.
  for (int i = 0; i < 50; ++i) session.call("redo");
  for (int i = 0; i < 20; ++i) session.call("undo");
  session.call("update_cell", set_a1("new"));
  EXPECT_EQ(session.call("redo"), R"({"error":"Nothing to redo"})");
  // Traced: fifty redos give undo=50, twenty undos leave 30 and 20, and the new edit makes undo 31
  // and empties redo.
  EXPECT_EQ(session.state(), "a|new dirty undo=31 redo=0");
}

TEST(UndoRedo, StepsBackAndForthOneByOne) {
  Driver session("a\n0\n");
  for (const char* value : {"1", "2", "3"}) session.call("update_cell", set_a1(value));
  for (int i = 0; i < 3; ++i) session.call("undo");
  EXPECT_EQ(session.state(), "a|0 dirty undo=0 redo=3");  // dirty even back where it began
  const Json first = session.value("redo");
  EXPECT_EQ(first["can_undo"], true);
  EXPECT_EQ(first["can_redo"], true);
  EXPECT_EQ(session.call("redo").rfind("{\"ok\"", 0), 0u);
  EXPECT_EQ(session.call("redo").rfind("{\"ok\"", 0), 0u);
  EXPECT_EQ(session.call("redo"), R"({"error":"Nothing to redo"})");
  EXPECT_EQ(session.state(), "a|3 dirty undo=3 redo=0");
}

TEST(UndoRedo, ColumnDeletionComesBackButItsFiltersDoNot) {
  Driver session("P,Q,R\n1,2,3\n4,5,6\n");
  session.call("set_filter", {{"column", 2}, {"op", "equals"}, {"value", "6"}});
  session.call("delete_column", {{"col", 1}});
  session.call("undo");
  // The filter on column 2 is gone after the deletion, and undo does not bring it back.
  EXPECT_EQ(session.state(), "P,Q,R|1,2,3|4,5,6 dirty undo=0 redo=1");
  session.call("set_filter", {{"column", 1}, {"op", "equals"}, {"value", "2"}});
  session.call("redo");
  // The filter keeps its index, which now names R.
  EXPECT_EQ(session.state(), "P,R|1,3|4,6 filters=1:2 view= dirty undo=1 redo=0");
}

TEST(UndoRedo, AddedColumnGoesAndComesBackAtTheEnd) {
  Driver session("P,Q\n1,2\n");
  session.call("add_column");
  session.call("update_cell", {{"row", 0}, {"col", 2}, {"value", "x"}});
  session.call("undo");
  session.call("undo");
  EXPECT_EQ(session.state(), "P,Q|1,2 dirty undo=0 redo=2");
  session.call("redo");
  session.call("redo");
  // Redo appends the column again under the same header C, and the cell edit lands in it.
  EXPECT_EQ(session.state(), "P,Q,C|1,2,x dirty undo=2 redo=0");
}

TEST(UndoRedo, WithFiltersTheReplyHasStoredRowsAndTheViewIsRebuilt) {
  Driver session("n\na\nb\na\n");
  session.call("set_filter", {{"column", 0}, {"op", "equals"}, {"value", "b"}});
  session.call("update_cell", {{"row", 0}, {"col", 0}, {"value", "b"}});
  EXPECT_EQ(session.state(), "n|b|b|a filters=0:b view=0,1 dirty undo=1 redo=0");
  // The reply lists all three stored rows, not only the rows in the view.
  EXPECT_EQ(session.call("undo"),
            R"({"ok":{"headers":["n"],"total_rows":3,"initial_rows":[["a"],["b"],["a"]],)"
            R"("can_undo":false,"can_redo":true}})");
  // The view is rebuilt from the restored cells: only row 1 now equals "b".
  EXPECT_EQ(session.state(), "n|a|b|a filters=0:b view=1 dirty undo=0 redo=1");
  session.call("redo");
  EXPECT_EQ(session.state(), "n|b|b|a filters=0:b view=0,1 dirty undo=1 redo=0");
}

}  // namespace
}  // namespace rowlark::commands
