/*
 * Tests that every kind of edit applies, reverts and reapplies to the same table text, and that
 * the undo history keeps at most kMaxUndo entries. Table text joins the header and each row with
 * "|" and the cells of a row with ",". Each case gets a fresh document, so no edit sees another's
 * changes. The second test records 51 cell changes, undoes and redoes through them, and checks
 * that recording a new edit empties redo.
 */
#include "history/history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/cell_writes.h"
#include "support/driver.h"

namespace rowlark::history {
namespace {

using model::CsvDocument;
using model::Edit;

using testing::table_text;

// Header h1..h3 and three rows a..i; its table text is the start string of the first test.
CsvDocument make_document() {
  return testing::make_document({"h1", "h2", "h3"},
                                {{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}});
}

// The name goes to SCOPED_TRACE; applied is the table text expected right after applying edit.
struct Case {
  const char* name;
  Edit edit;
  const char* applied;
};

TEST(History, EveryEditAppliesAndRevertsToTheSameState) {
  const std::string start = "h1,h2,h3|a,b,c|d,e,f|g,h,i";
  // A replace's edit holds its new rows, made from a document like the one it is applied to.
  CsvDocument source = make_document();
  // Examples: the add column gives two values for three rows, so the last row gets an empty cell
  // ("g,h,i,"). The sort order {2,0,1} puts old row 2 first, giving g,h,i|a,b,c|d,e,f. The
  // out-of-range SetCell names row 3 of three and leaves the text unchanged.
  Case cases[] = {
      {"set cell", model::SetCell{1, 2, "f", "F"}, "h1,h2,h3|a,b,c|d,e,F|g,h,i"},
      {"set cell out of range", model::SetCell{3, 0, "", "x"}, "h1,h2,h3|a,b,c|d,e,f|g,h,i"},
      {"set header", model::SetHeader{0, "h1", "H"}, "H,h2,h3|a,b,c|d,e,f|g,h,i"},
      {"insert row", model::InsertRow{{"x", "y", "z"}, 1}, "h1,h2,h3|a,b,c|x,y,z|d,e,f|g,h,i"},
      {"insert row at the end", model::InsertRow{{"x", "y", "z"}, 3},
       "h1,h2,h3|a,b,c|d,e,f|g,h,i|x,y,z"},
      {"delete row", model::DeleteRow{{"a", "b", "c"}, 0}, "h1,h2,h3|d,e,f|g,h,i"},
      {"add column", model::AddColumn{"n", {"1", "2"}, 3}, "h1,h2,h3,n|a,b,c,1|d,e,f,2|g,h,i,"},
      {"delete column", model::DeleteColumn{"h2", {"b", "e", "h"}, 1}, "h1,h3|a,c|d,f|g,i"},
      {"move column", model::MoveColumn{0, 2}, "h2,h3,h1|b,c,a|e,f,d|h,i,g"},
      {"sort rows", model::SortRows{{2, 0, 1}}, "h1,h2,h3|g,h,i|a,b,c|d,e,f"},
      // Kept in 32 bits where it fits, never cut to a valid order.
      {"sort naming a row past 2^32", model::SortRows{{2, (size_t{1} << 32), 1}},
       "h1,h2,h3|a,b,c|d,e,f|g,h,i"},
      {"replace all", model::prepare_replace_all(source.rows, "E", "ee", false),
       "h1,h2,h3|a,b,c|d,ee,f|g,h,i"},
      {"cells changed", model::CellsChanged{{{0, 0, "a", "1"}, {2, 2, "i", "2"}}},
       "h1,h2,h3|1,b,c|d,e,f|g,h,2"},
      {"batch",
       [] {
         model::Batch batch;  // edits are moved, never copied: a replace's hold records
         batch.edits.push_back(model::InsertRow{{"", "", ""}, 3});
         batch.edits.push_back(model::CellsChanged{{{3, 0, "", "new"}}});
         return batch;
       }(),
       "h1,h2,h3|a,b,c|d,e,f|g,h,i|new,,"},
  };
  // Applying a second time after the revert catches an edit whose revert leaves state that changes
  // the next apply.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CsvDocument document = make_document();
    apply_edit(document, c.edit);
    EXPECT_EQ(table_text(document), c.applied);
    revert_edit(document, c.edit);
    EXPECT_EQ(table_text(document), start);
    apply_edit(document, c.edit);
    EXPECT_EQ(table_text(document), c.applied);
  }
}

TEST(History, KeepsFiftyEditsAndANewEditEmptiesRedo) {
  CsvDocument document = make_document();
  for (int i = 0; i < 51; ++i) {
    std::string before(document.rows.cell(size_t{0}, 0));
    std::string after = std::to_string(i);
    // The test writes the cell itself right after recording, so each record's before value is the
    // cell's current text.
    record_edit(document, model::SetCell{0, 0, before, after});
    document.rows.set_cell(0, 0, after);
  }
  EXPECT_EQ(document.undo_stack.size(), kMaxUndo);
  // Edits set the cell to "0" through "50"; only the last 50 are kept, so 50 undos succeed and the
  // 51st fails.
  for (size_t i = 0; i < kMaxUndo; ++i) ASSERT_TRUE(undo(document));
  EXPECT_FALSE(undo(document));
  EXPECT_EQ(document.rows.cell(size_t{0}, 0), "0");  // the first change was forgotten
  // The cell still holds "0" rather than the loaded "a", and dirty is expected to stay true.
  EXPECT_TRUE(document.dirty);

  ASSERT_TRUE(redo(document));
  ASSERT_TRUE(redo(document));
  // Two redos reapply the edits that wrote "1" and then "2".
  EXPECT_EQ(document.rows.cell(size_t{0}, 0), "2");
  record_edit(document, model::SetCell{1, 1, "e", "E"});
  EXPECT_TRUE(document.redo_stack.empty());
  EXPECT_FALSE(redo(document));
  // Two redone entries plus the new record make 3.
  EXPECT_EQ(document.undo_stack.size(), 3u);
}

}  // namespace
}  // namespace rowlark::history
