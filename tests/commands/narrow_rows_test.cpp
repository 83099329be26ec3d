// Rows whose records hold fewer cells than the table has columns: an added column, or the
// undone delete of an empty last one, leaves every row's record as it was. Each command
// that writes or reads cells must see such a row at the table's width; the saved bytes
// show whether it did (a lost pasted text, a row of empty cells written as "" instead of
// one comma), and the sanitizer build whether it wrote past the record's cells.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/driver.h"
#include "support/file_text.h"
#include "support/runner.h"

namespace rowlark {
namespace {

using commands::Json;
using testing::Driver;
using testing::folder_of;
using testing::read_file;
using testing::TempFile;

struct Step {
  const char* name;
  Json args;
};

// Two ways to the same narrow table: "a,B" over 1, 2, 3, column B never written.
struct NarrowSetup {
  const char* name;
  const char* file;
  std::vector<Step> steps;
};

const std::vector<NarrowSetup>& setups() {
  static const std::vector<NarrowSetup> all = {
      {"added column", "a\n1\n2\n3\n", {{"add_column", Json::object()}}},
      {"undone delete of an empty column",
       "a,B\n1,\n2,\n3,\n",
       {{"delete_column", {{"col", 1}}}, {"undo", Json::object()}}},
  };
  return all;
}

constexpr const char* kNarrowTable = "a,B\n1\n2\n3\n";

class NarrowRows {
 public:
  explicit NarrowRows(const NarrowSetup& setup) : calls_(setup.file) {
    for (const Step& step : setup.steps) {
      const std::string reply = calls_.call(step.name, step.args);
      EXPECT_EQ(reply.rfind(R"({"ok":)", 0), 0u) << setup.name << ": " << step.name << reply;
    }
  }

  std::string call(const Step& step) { return calls_.call(step.name, step.args); }

  // The bytes a save writes now.
  std::string saved() {
    const std::string target = folder_of(place_.path()) + "/saved.csv";
    const std::string reply = calls_.call("save_csv", {{"path", target}});
    EXPECT_EQ(reply.rfind(R"({"ok":)", 0), 0u) << reply;
    return read_file(target);
  }

 private:
  TempFile place_{""};
  Driver calls_;
};

TEST(NarrowRows, EveryEditWritesAtTheTablesWidthAndUndoesAndRedoes) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::string saved;
  } cases[] = {
      {"update_cell in the added column",
       {{"update_cell", {{"row", 1}, {"col", 1}, {"value", "y"}}}},
       "a,B\n1\n2,y\n3\n"},
      {"update_cell empties a row's one stored cell",
       {{"update_cell", {{"row", 0}, {"col", 0}, {"value", ""}}}},
       "a,B\n,\n2\n3\n"},
      {"paste_range of one cell",
       {{"paste_range",
         {{"selStartRow", 2},
          {"selEndRow", 2},
          {"selStartCol", 1},
          {"selEndCol", 1},
          {"text", "q"}}}},
       "a,B\n1\n2\n3,q\n"},
      {"paste_range over both columns",
       {{"paste_range",
         {{"selStartRow", 1},
          {"selEndRow", 2},
          {"selStartCol", 0},
          {"selEndCol", 1},
          {"text", "x\ty\nz\tw"}}}},
       "a,B\n1\nx,y\nz,w\n"},
      {"paste_range past the last row",
       {{"paste_range",
         {{"selStartRow", 2},
          {"selEndRow", 2},
          {"selStartCol", 0},
          {"selEndCol", 1},
          {"text", "p\tq\nr\ts"}}}},
       "a,B\n1\n2\np,q\nr,s\n"},
      {"cut_range over both columns",
       {{"cut_range", {{"startRow", 0}, {"endRow", 1}, {"startCol", 0}, {"endCol", 1}}}},
       "a,B\n,\n,\n3\n"},
      {"replace_all that empties a cell",
       {{"replace_all", {{"find", "2"}, {"replace", ""}, {"caseSensitive", true}}}},
       "a,B\n1\n,\n3\n"},
      {"replace_one in the first column",
       {{"replace_one",
         {{"row", 0}, {"col", 0}, {"find", "1"}, {"replace", "one"}, {"caseSensitive", true}}}},
       "a,B\none\n2\n3\n"},
      {"reorder_column moves the added column first",
       {{"reorder_column", {{"from", 1}, {"to", 0}}}},
       "B,a\n,1\n,2\n,3\n"},
      {"delete_column of the stored one",
       {{"delete_column", {{"col", 0}}}},
       "B\n\"\"\n\"\"\n\"\"\n"},
      {"a second column added beside, then written",
       {{"add_column", Json::object()}, {"update_cell", {{"row", 0}, {"col", 2}, {"value", "c"}}}},
       "a,B,C\n1,,c\n2\n3\n"},
      {"duplicate_row then a write to the copy",
       {{"duplicate_row", {{"row", 0}}}, {"update_cell", {{"row", 1}, {"col", 1}, {"value", "d"}}}},
       "a,B\n1\n1,d\n2\n3\n"},
      {"add_row then a write to it",
       {{"add_row", Json::object()}, {"update_cell", {{"row", 3}, {"col", 1}, {"value", "n"}}}},
       "a,B\n1\n2\n3\n,n\n"},
      {"sort_column then a paste",
       {{"sort_column", {{"col", 0}, {"ascending", false}}},
        {"paste_range",
         {{"selStartRow", 0},
          {"selEndRow", 0},
          {"selStartCol", 1},
          {"selEndCol", 1},
          {"text", "top"}}}},
       "a,B\n3,top\n2\n1\n"},
  };
  for (const NarrowSetup& setup : setups()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(setup.name) + ": " + c.name);
      NarrowRows table(setup);
      for (const Step& step : c.steps) {
        const std::string reply = table.call(step);
        ASSERT_EQ(reply.rfind(R"({"ok":)", 0), 0u) << step.name << " " << reply;
      }
      EXPECT_EQ(table.saved(), c.saved);
      // Undoing every step gives the narrow table back, and redoing them the same bytes.
      for (size_t i = 0; i < c.steps.size(); ++i) table.call({"undo", Json::object()});
      EXPECT_EQ(table.saved(), kNarrowTable);
      for (size_t i = 0; i < c.steps.size(); ++i) table.call({"redo", Json::object()});
      EXPECT_EQ(table.saved(), c.saved);
    }
  }
}

TEST(NarrowRows, ReadingPassesSeeTheAddedCellsAsEmpty) {
  for (const NarrowSetup& setup : setups()) {
    SCOPED_TRACE(setup.name);
    NarrowRows table(setup);
    EXPECT_EQ(table.call({"fetch_rows", {{"start", 0}, {"count", 10}}}),
              R"({"ok":{"start":0,"rows":[["1",""],["2",""],["3",""]],"indices":[0,1,2]}})");
    EXPECT_EQ(table.call(
                  {"copy_range", {{"startRow", 0}, {"endRow", 2}, {"startCol", 0}, {"endCol", 1}}}),
              R"({"ok":"1\t\r\n2\t\r\n3\t"})");
    const std::string stats = table.call({"describe_column", {{"col", 1}}});
    EXPECT_NE(stats.find(R"("count":0,"missing":3)"), std::string::npos) << stats;
    // Only the empty filter passes every row of the added column.
    EXPECT_NE(table.call({"set_filter", {{"column", 1}, {"op", "empty"}, {"value", ""}}})
                  .find(R"("filtered_total":3)"),
              std::string::npos);
    EXPECT_EQ(table.saved(), kNarrowTable);
  }
}

}  // namespace
}  // namespace rowlark
