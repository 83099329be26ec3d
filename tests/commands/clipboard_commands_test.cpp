/*
 * Tests copy_range, cut_range and paste_range end to end. Most cases build a Driver from headers
 * and rows, send one command with a JSON argument object, and compare the raw reply, the table
 * string or the state string. Each then undoes through history and checks that the document is
 * back where it began. A few tests send whole command lines through run_lines, so they also see
 * the "No file loaded" answer before any file is open, and errors in the arguments. Two seeded
 * random tests check that copied text pastes back unchanged, both onto its own cells and below
 * them. Filter tests use view rows that differ from stored rows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "history/history.h"
#include "model/filter.h"
#include "support/driver.h"
#include "support/runner.h"

namespace rowlark {
namespace {

using commands::Json;
using testing::Driver;
using testing::run_lines;

// The largest index a bound can carry; the cases use it to show it is taken as the last row or
// column, with no wrap to zero.
constexpr uint64_t kLargest = UINT64_MAX;

// Four rows and three columns, each cell named by its row letter and column number, so any changed
// cell shows in driver.table(); grid().table() is the table undo must bring back.
Driver grid() {
  return Driver({"h0", "h1", "h2"},
                {{"a0", "a1", "a2"}, {"b0", "b1", "b2"}, {"c0", "c1", "c2"}, {"d0", "d1", "d2"}});
}

// Arguments of copy_range and cut_range; the bounds may come in either order.
Json range(uint64_t start_row, uint64_t end_row, uint64_t start_col, uint64_t end_col) {
  return {
      {"startRow", start_row}, {"endRow", end_row}, {"startCol", start_col}, {"endCol", end_col}};
}

// Arguments of paste_range: the selection and the tab-separated text to paste into it.
Json selection(uint64_t start_row, uint64_t end_row, uint64_t start_col, uint64_t end_col,
               const std::string& text) {
  return {{"selStartRow", start_row},
          {"selEndRow", end_row},
          {"selStartCol", start_col},
          {"selEndCol", end_col},
          {"text", text}};
}

// "pasted 6 rows=4 at 0,0-2,1": the reply of paste_range without its rows.
std::string paste_summary(const std::string& reply) {
  // A reply that is not an ok object is returned whole, so a failing case shows the error itself.
  if (reply.rfind(R"({"ok":)", 0) != 0) return reply;
  const Json r = Json::parse(reply)["ok"];
  // Example:
  // {"pasted":true,"count":6,"total_rows":4,"start_row":0,"start_col":0,"end_row":2,"end_col":1,"can_undo":true,...}
  // gives "pasted 6 rows=4 at 0,0-2,1 can_undo"; each flag appears only when true.
  return std::string(r["pasted"] ? "pasted " : "unchanged ") + r["count"].dump() +
         " rows=" + r["total_rows"].dump() + " at " + r["start_row"].dump() + "," +
         r["start_col"].dump() + "-" + r["end_row"].dump() + "," + r["end_col"].dump() +
         (r["can_undo"] ? " can_undo" : "") + (r["can_redo"] ? " can_redo" : "");
}

TEST(CopyRange, AnswersTheBlockTextThroughTheRunner) {
  // The first copy comes before any file is open; after new_file, the next copy takes its bounds
  // reversed (rows 1 to 0, columns 2 to 0).
  auto replies = run_lines(
      {R"({"cmd":"copy_range","args":{"startRow":0,"endRow":0,"startCol":0,"endCol":0}})",
       R"({"cmd":"new_file"})",
       R"({"cmd":"copy_range","args":{"startRow":1,"endRow":0,"startCol":2,"endCol":0}})",
       R"({"cmd":"copy_range","args":{"startRow":18446744073709551615,"endRow":0,"startCol":0,"endCol":0}})",
       R"({"cmd":"copy_range","args":{"startRow":0,"endRow":0,"startCol":-1,"endCol":0}})"});
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[0], R"({"error":"No file loaded"})");
  // Two rows of three empty cells: tabs between fields and CR LF between records. With several
  // cells in a record, no empty cell needs quotes.
  EXPECT_EQ(replies[2], R"({"ok":"\t\t\r\n\t\t"})");
  // Rows 0 up to the largest index give two one-cell records. Each empty cell is written as "" so
  // that the record is not read back as a blank line and dropped.
  EXPECT_EQ(replies[3], R"({"ok":"\"\"\r\n\"\""})");  // the largest row index is no wrap
  // A negative column fails argument parsing; only the start of the message is compared.
  EXPECT_EQ(replies[4].rfind(
                R"({"error":"invalid arguments for command copy_range: key \"startCol\")", 0),
            0u)
      << replies[4];
}

TEST(CutRange, EmptiesTheBlockAndRecordsOneEdit) {
  // The cell holding one blank is not empty, which the third cut below depends on.
  Driver driver({"h0", "h1"}, {{"x", " "}, {"", "y"}, {"", ""}});
  // Row 2 is all empty, so cut is false and nothing is recorded, yet the reply still carries the
  // block's text.
  EXPECT_EQ(
      driver.call("cut_range", range(2, 2, 0, 1)),
      R"({"ok":{"cut":false,"tsv":"\t","total_rows":3,"initial_rows":[["x"," "],["","y"],["",""]],"can_undo":false,"can_redo":false}})");
  // Both cells in column 0 of rows 1 and 2 are empty: again no change, and each record is a quoted
  // empty field.
  EXPECT_EQ(
      driver.call("cut_range", range(1, 2, 0, 0)),
      R"({"ok":{"cut":false,"tsv":"\"\"\r\n\"\"","total_rows":3,"initial_rows":[["x"," "],["","y"],["",""]],"can_undo":false,"can_redo":false}})");
  EXPECT_EQ(driver.state(), "h0,h1|x, |,y|, clean undo=0 redo=0");
  // A cell of blanks is not empty: it is cut too.
  EXPECT_EQ(
      driver.call("cut_range", range(0, kLargest, 1, 9)),
      R"({"ok":{"cut":true,"tsv":" \r\ny\r\n\"\"","total_rows":3,"initial_rows":[["x",""],["",""],["",""]],"can_undo":true,"can_redo":false}})");
  // Column 1 is emptied in all three rows (columns up to 9 are cut back to the last), leaving one
  // undo entry.
  EXPECT_EQ(driver.state(), "h0,h1|x,|,|, dirty undo=1 redo=0");
  {
    model::CsvDocument& document = driver.document();
    // The cut is one CellsChanged entry listing only the cells that held text, " " and "y"; row
    // 2's empty cell is not in it.
    const auto& cut = std::get<model::CellsChanged>(document.undo_stack.back());
    ASSERT_EQ(cut.changes.size(), 2u);
    EXPECT_EQ(cut.changes[0].old_value, " ");
    ASSERT_TRUE(history::undo(document));
  }
  EXPECT_EQ(driver.table(), "h0,h1|x, |,y|,");
  // Rows 5 to 9 lie past the three rows: nothing is cut and the text is empty; only the reply's
  // start is compared.
  EXPECT_EQ(driver.call("cut_range", range(5, 9, 0, 1)).substr(0, 30),
            R"({"ok":{"cut":false,"tsv":"","t)");
}

TEST(PasteRange, WritesTheTargetBlock) {
  struct Case {
    const char* name;
    Json args;
    const char* reply;
    const char* rows;
  };
  // One field fills the whole selection, as in 0,0-2,1 with 6 cells; several fields write the
  // text's own shape from the selection's top-left. Example: "a\tb\nc" covers 0,0-1,1, and the
  // short second record empties 1,1. An unchanged paste reports count 0 and echoes the start
  // bounds it was sent, such as 5,9.
  const std::vector<Case> cases = {
      {"one value fills the selection", selection(0, 2, 0, 1, "x"),
       "pasted 6 rows=4 at 0,0-2,1 can_undo", "h0,h1,h2|x,x,a2|x,x,b2|x,x,c2|d0,d1,d2"},
      {"one value into one cell", selection(1, 1, 1, 1, "x"), "pasted 1 rows=4 at 1,1-1,1 can_undo",
       "h0,h1,h2|a0,a1,a2|b0,x,b2|c0,c1,c2|d0,d1,d2"},
      {"one empty field empties the selection", selection(1, 0, 2, 1, "\"\""),
       "pasted 4 rows=4 at 0,1-1,2 can_undo", "h0,h1,h2|a0,,|b0,,|c0,c1,c2|d0,d1,d2"},
      {"a short record empties the rest of the block", selection(0, 0, 0, 0, "a\tb\nc"),
       "pasted 4 rows=4 at 0,0-1,1 can_undo", "h0,h1,h2|a,b,a2|c,,b2|c0,c1,c2|d0,d1,d2"},
      {"rows are appended at the end", selection(2, 2, 0, 0, "1\n2\n3\n4\n5"),
       "pasted 5 rows=7 at 2,0-6,0 can_undo",
       "h0,h1,h2|a0,a1,a2|b0,b1,b2|1,c1,c2|2,d1,d2|3,,|4,,|5,,"},
      {"fields past the last column are dropped", selection(0, 0, 1, 1, "1\t2\t3\t4"),
       "pasted 2 rows=4 at 0,1-0,2 can_undo", "h0,h1,h2|a0,1,2|b0,b1,b2|c0,c1,c2|d0,d1,d2"},
      {"blank lines and a final line end make no rows", selection(0, 0, 0, 0, "p\r\n\r\nq\n\n"),
       "pasted 2 rows=4 at 0,0-1,0 can_undo", "h0,h1,h2|p,a1,a2|q,b1,b2|c0,c1,c2|d0,d1,d2"},
      {"a selection past the end targets the last row and column",
       selection(kLargest, kLargest, kLargest, kLargest, "z"),
       "pasted 1 rows=4 at 3,2-3,2 can_undo", "h0,h1,h2|a0,a1,a2|b0,b1,b2|c0,c1,c2|d0,d1,z"},
      {"the same texts change nothing", selection(5, 1, 9, 1, "b1\tb2\r\nc1\tc2"),
       "unchanged 0 rows=4 at 5,9-5,9", "h0,h1,h2|a0,a1,a2|b0,b1,b2|c0,c1,c2|d0,d1,d2"},
      {"appended rows that would stay empty are not kept", selection(3, 3, 0, 1, "d0\td1\n\t"),
       "unchanged 0 rows=4 at 3,0-3,0", "h0,h1,h2|a0,a1,a2|b0,b1,b2|c0,c1,c2|d0,d1,d2"},
      {"no records", selection(2, 3, 1, 0, "\r\n\n"), "unchanged 0 rows=4 at 2,1-2,1",
       "h0,h1,h2|a0,a1,a2|b0,b1,b2|c0,c1,c2|d0,d1,d2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh grid for each case, so that no case sees another's edits.
    Driver driver = grid();
    EXPECT_EQ(paste_summary(driver.call("paste_range", c.args)), c.reply);
    EXPECT_EQ(driver.table(), c.rows);
    const bool pasted = std::string(c.reply).rfind("pasted", 0) == 0;
    {
      model::CsvDocument& document = driver.document();
      // A paste that changes cells marks the document dirty and pushes exactly one undo entry; an
      // unchanged one does neither.
      EXPECT_EQ(document.dirty, pasted);
      EXPECT_EQ(document.undo_stack.size(), pasted ? 1u : 0u);
      if (pasted) {
        ASSERT_TRUE(history::undo(document));
      }
    }
    // After the undo, or when nothing changed, the table must equal the untouched grid.
    EXPECT_EQ(driver.table(), grid().table());
  }
}

TEST(PasteRange, AppendedRowsAreOneBatchThatUndoRemoves) {
  Driver driver = grid();
  driver.call("paste_range", selection(3, 3, 1, 1, "x\ny\nz"));
  {
    model::CsvDocument& document = driver.document();
    // Row 3 exists and rows 4 and 5 do not, so all three steps go into one Batch: two InsertRow
    // entries and then the cell writes.
    const auto& batch = std::get<model::Batch>(document.undo_stack.back());
    ASSERT_EQ(batch.edits.size(), 3u);
    // The rows are inserted empty and full width, and the CellsChanged entry after them writes d1
    // to x, then y and z into the new rows, so it holds three changes.
    const auto& first = std::get<model::InsertRow>(batch.edits[0]);
    EXPECT_EQ(first.index, 4u);
    EXPECT_EQ(first.cells, std::vector<std::string>(3));
    EXPECT_EQ(std::get<model::InsertRow>(batch.edits[1]).index, 5u);
    EXPECT_EQ(std::get<model::CellsChanged>(batch.edits[2]).changes.size(), 3u);
    ASSERT_TRUE(history::undo(document));
  }
  EXPECT_EQ(driver.table(), grid().table());
  // Redo restores the whole batch: both rows come back, already filled.
  ASSERT_TRUE(history::redo(driver.document()));
  EXPECT_EQ(driver.table(), "h0,h1,h2|a0,a1,a2|b0,b1,b2|c0,c1,c2|d0,x,d2|,y,|,z,");
}

TEST(PasteRange, NeverLengthensARow) {
  Driver driver({"h0", "h1", "h2"}, {{"a"}, {"b", "c", "d"}});
  // Row 0 has a single cell, so only that cell is written: count is 1 although the reported block
  // spans columns 0 to 2.
  EXPECT_EQ(paste_summary(driver.call("paste_range", selection(0, 0, 0, 0, "x\ty\tz"))),
            "pasted 1 rows=2 at 0,0-0,2 can_undo");
  EXPECT_EQ(driver.table(), "h0,h1,h2|x|b,c,d");
}

// Both paste_range and cut_range need an open document.
TEST(PasteRange, NeedsADocument) {
  auto replies = run_lines(
      {R"({"cmd":"paste_range","args":{"selStartRow":0,"selEndRow":0,"selStartCol":0,"selEndCol":0,"text":"x"}})",
       R"({"cmd":"cut_range","args":{"startRow":0,"endRow":0,"startCol":0,"endCol":0}})"});
  EXPECT_EQ(replies, std::vector<std::string>(2, R"({"error":"No file loaded"})"));
}

// What copy_range writes, paste_range reads back into the same cells unchanged, and into
// other cells as the same texts.
TEST(PasteRange, TakesBackWhatCopyWrote) {
  // A fixed seed makes every round repeat exactly when a failure is traced.
  std::mt19937_64 random(99);
  const std::vector<std::string> pieces = {"a",  "Z",    " ", "\t",       "\"",           "\r",
                                           "\n", "\r\n", ",", "\xC3\xA9", "\xE4\xB8\xAD", "\"\"",
                                           "x y"};
  for (int round = 0; round < 200; ++round) {
    const size_t height = 1 + random() % 5, width = 1 + random() % 4;
    // Twice the block's largest height in rows: a block of at most height - top rows pasted at top
    // + height ends by row 2 * height - 1, so it never appends rows.
    std::vector<std::vector<std::string>> cells(2 * height, std::vector<std::string>(width));
    for (auto& row : cells) {
      for (auto& cell : row) {
        for (size_t i = random() % 4; i > 0; --i) cell += pieces[random() % pieces.size()];
      }
    }
    std::vector<std::string> headers(width, "h");
    Driver driver(headers, cells);
    const uint64_t r0 = random() % height, r1 = random() % height;
    const uint64_t c0 = random() % width, c1 = random() % width;
    const std::string reply = driver.call("copy_range", range(r0, r1, c0, c1));
    ASSERT_EQ(reply.rfind(R"({"ok":)", 0), 0u);
    // The ok value of copy_range is the block text itself.
    const std::string text = Json::parse(reply)["ok"].get<std::string>();
    SCOPED_TRACE(text);

    const std::string before = driver.state();
    // Pasting the copy onto the cells it came from must change nothing: the summary starts
    // "unchanged 0" and the full state (dirty flag, undo and redo counts) is identical.
    EXPECT_EQ(
        paste_summary(driver.call("paste_range", selection(r0, r1, c0, c1, text))).substr(0, 11),
        "unchanged 0");
    EXPECT_EQ(driver.state(), before);

    // The same block pasted below the original (the rows there are its own height).
    const uint64_t top = std::min(r0, r1), left = std::min(c0, c1);
    // A one-cell selection at the shifted top-left, so the text alone sets the block's shape.
    driver.call("paste_range", selection(top + height, top + height, left, left, text));
    {
      model::CsvDocument& document = driver.document();
      for (uint64_t r = top; r <= std::max(r0, r1); ++r) {
        for (uint64_t c = left; c <= std::max(c0, c1); ++c) {
          // One empty cell copies as the empty text, which holds no record, so nothing is pasted
          // for it.
          const bool single_empty = r0 == r1 && c0 == c1 && cells[r][c].empty();
          if (single_empty) continue;  // the empty text pastes nothing
          ASSERT_EQ(document.rows.cell(r + height, c), cells[r][c]) << r << "," << c;
        }
      }
    }
  }
}

}  // namespace
}  // namespace rowlark

namespace rowlark {
namespace {

TEST(RangesWithAFilter, WorkInViewRows) {
  // Rows whose first cell holds "keep" pass the filter.
  Driver driver({"h0", "h1"}, {{"keep", "a"}, {"drop", "b"}, {"keep", "c"}, {"drop", "d"}});
  // The view becomes stored rows 0 and 2, so view rows 0 and 1 map to them in the copy below.
  driver.call("set_filter", {{"column", 0}, {"op", "equals"}, {"value", "keep"}});
  EXPECT_EQ(driver.call("copy_range", range(0, 1, 0, 1)), R"({"ok":"keep\ta\r\nkeep\tc"})");
  // A block taller than the view: no rows appended, records past the view dropped.
  EXPECT_EQ(paste_summary(driver.call("paste_range", selection(0, 0, 1, 1, "1\n2\n3\n4\n5"))),
            "pasted 2 rows=4 at 0,1-1,1 can_undo");
  // Five records but only two view rows: those two are written, and no rows are appended while a
  // filter is set.
  EXPECT_EQ(driver.state(),
            "h0,h1|keep,1|drop,b|keep,2|drop,d filters=0:keep view=0,2 dirty undo=1 redo=0");
  // A cut that empties the filtered column: the rows leave the view at once.
  EXPECT_EQ(driver.call("cut_range", range(1, 1, 0, 0)).substr(0, 33),
            R"({"ok":{"cut":true,"tsv":"keep","t)");
  // Emptying stored row 2's filtered cell drops that row from the view at once, leaving view=0.
  EXPECT_EQ(driver.state(),
            "h0,h1|keep,1|drop,b|,2|drop,d filters=0:keep view=0 dirty undo=2 redo=0");
  ASSERT_TRUE(history::undo(driver.document()));
  // Undo restores the cell, and row 2 returns to the view; the cut moves to the redo stack.
  EXPECT_EQ(driver.state(),
            "h0,h1|keep,1|drop,b|keep,2|drop,d filters=0:keep view=0,2 dirty undo=1 redo=1");
  // A selection past the view's end pastes at its last row.
  EXPECT_EQ(paste_summary(driver.call("paste_range", selection(7, 9, 1, 1, "z\n"))),
            "pasted 1 rows=4 at 1,1-1,1 can_undo");
  // Start row 7 lies past the view's two rows, so the paste lands on view row 1 (stored row 2);
  // the final line end adds no record.
  EXPECT_EQ(driver.table(), "h0,h1|keep,1|drop,b|keep,z|drop,d");
}

}  // namespace
}  // namespace rowlark

namespace rowlark {
namespace {

// The paste cases end to end through the runner's line protocol: the replies the page
// gets, the rows it then fetches, and undo.
TEST(PasteRange, ThroughTheRunner) {
  // A header a,b and stored rows k,1 / d,2 / k,3; the filter below keeps rows 0 and 2.
  testing::TempFile file("a,b\nk,1\nd,2\nk,3\n");
  // Builds one paste_range line over columns 0 to 1, with the row bounds given and the text
  // already JSON-quoted.
  auto paste = [](const char* start, const char* end, const char* text) {
    return std::string(R"({"cmd":"paste_range","args":{"selStartRow":)") + start +
           R"(,"selEndRow":)" + end + R"(,"selStartCol":0,"selEndCol":1,"text":)" + text + "}}";
  };
  const std::string fetch = R"({"cmd":"fetch_rows","args":{"start":0,"count":10}})";
  auto replies = run_lines({R"({"cmd":"open_file_path","args":{"path":")" + file.path() + R"("}})",
                            R"({"cmd":"set_filter","args":{"column":0,"op":"equals","value":"k"}})",
                            paste("0", "0", R"("f\nf\nf")"), R"({"cmd":"clear_all_filters"})",
                            paste("0", "1", R"("x")"), paste("2", "2", R"("p\tq\r\nr\ts\r\nt")"),
                            fetch, R"({"cmd":"undo"})", fetch, paste("1", "0", R"("x\tx\nx\tx")")});
  ASSERT_EQ(replies.size(), 10u);
  // With the filter: view rows 0 and 1 are stored rows 0 and 2; nothing is appended.
  EXPECT_EQ(replies[2],
            R"({"ok":{"pasted":true,"count":2,"total_rows":3,"initial_rows":[["f","1"],["d","2"],)"
            R"(["f","3"]],"can_undo":true,"can_redo":false,"start_row":0,"start_col":0,)"
            R"("end_row":1,"end_col":0}})");
  // Three records from row 2 change cells and append rows 3 and 4. count is 5: p,q and r,s, plus
  // only t, because the cell after t was already empty.
  EXPECT_EQ(replies[5],
            R"({"ok":{"pasted":true,"count":5,"total_rows":5,"initial_rows":[["x","x"],["x","x"],)"
            R"(["p","q"],["r","s"],["t",""]],"can_undo":true,"can_redo":false,"start_row":2,)"
            R"("start_col":0,"end_row":4,"end_col":1}})");
  EXPECT_EQ(replies[6], R"({"ok":{"start":0,"rows":[["x","x"],["x","x"],["p","q"],["r","s"],)"
                        R"(["t",""]],"indices":[0,1,2,3,4]}})");
  // Undo removes the appended rows and restores row 2 to f,3, so the fetch shows three rows.
  EXPECT_EQ(replies[8],
            R"({"ok":{"start":0,"rows":[["x","x"],["x","x"],["f","3"]],"indices":[0,1,2]}})");
  // Nothing changes: the selection comes back as it was sent, and redo stays possible.
  EXPECT_EQ(replies[9],
            R"({"ok":{"pasted":false,"count":0,"total_rows":3,"initial_rows":[["x","x"],["x","x"],)"
            R"(["f","3"]],"can_undo":true,"can_redo":true,"start_row":1,"start_col":0,)"
            R"("end_row":1,"end_col":0}})");
}

}  // namespace
}  // namespace rowlark
