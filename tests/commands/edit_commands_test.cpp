/*
 * Checks the editing commands by running scripts of calls on a Driver session and comparing each
 * reply and the whole document afterwards. Driver::state prints headers and rows separated by "|"
 * with commas between cells, then any filters and view, the clean or dirty flag, and the undo and
 * redo depths. So one string shows every effect of a script. Separate tests cover letter names for
 * added columns, how edits treat an active filter, and the errors for a missing document or bad
 * arguments.
 */
#include "commands/edit_commands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/driver.h"

namespace rowlark::commands {
namespace {

using testing::Driver;

// Names use bijective base 26, which has no zero digit: 26 is "Z", 27 = 1×26 + 1 is "AA", 702 =
// 26×26 + 26 is "ZZ", and 703 starts "AAA". Even the largest size_t still gets a name.
TEST(ColumnLetterName, BijectiveBaseTwentySix) {
  struct Case {
    size_t count;
    const char* name;
  } cases[] = {{1, "A"},     {2, "B"},       {26, "Z"},       {27, "AA"},
               {28, "AB"},   {52, "AZ"},     {53, "BA"},      {702, "ZZ"},
               {703, "AAA"}, {18278, "ZZZ"}, {18279, "AAAA"}, {SIZE_MAX, "GKGWBYLWRXTLPO"}};
  for (const Case& c : cases) EXPECT_EQ(column_letter_name(c.count), c.name) << c.count;
}

constexpr const char* kTable = "P,Q,R,S\n1,2,3,4\n5,6,7,8\n";

// One call in a script. A null reply skips the check, a reply starting with a quote is the
// expected error text, and any other reply is the expected ok value as JSON text.
struct Step {
  const char* command;
  const char* args;
  const char* reply;
};

struct Script {
  const char* name;
  std::vector<Step> steps;
  const char* state;  // the whole document afterwards (see Driver::state)
};

TEST(EditCommands, ChangeTheDocumentAsRecorded) {
  // As a trace of the column script: add E and F, write x under F, then delete E so that F becomes
  // column 4, and write y there. Two undos take back y and restore E with its empty cells, leaving
  // x, undo=3 and redo=2.
  const std::vector<Script> scripts = {
      {"update_cell",
       {{"update_cell", R"({"row":1,"col":2,"value":"x"})", "null"}},
       "P,Q,R,S|1,2,3,4|5,6,x,8 dirty undo=1 redo=0"},
      {"update_cell with the current text records nothing",
       {{"update_cell", R"({"row":1,"col":2,"value":"7"})", "null"},
        {"undo", "{}", R"("Nothing to undo")"}},
       "P,Q,R,S|1,2,3,4|5,6,7,8 clean undo=0 redo=0"},
      {"update_cell out of range pads nothing",
       {{"update_cell", R"({"row":0,"col":4,"value":"x"})", "null"},
        {"update_cell", R"({"row":2,"col":0,"value":"x"})", "null"},
        {"update_cell", R"({"row":18446744073709551615,"col":0,"value":"x"})", "null"}},
       "P,Q,R,S|1,2,3,4|5,6,7,8 clean undo=0 redo=0"},
      {"update_header",
       {{"update_header", R"({"col":3,"value":"T"})", "null"},
        {"update_header", R"({"col":3,"value":"T"})", "null"},
        {"update_header", R"({"col":4,"value":"U"})", "null"}},
       "P,Q,R,T|1,2,3,4|5,6,7,8 dirty undo=1 redo=0"},
      {"add_row", {{"add_row", "{}", "3"}}, "P,Q,R,S|1,2,3,4|5,6,7,8|,,, dirty undo=1 redo=0"},
      {"delete_row",
       {{"delete_row", R"({"row":0})", "1"},
        {"delete_row", R"({"row":0})", "1"}},  // the last row stays
       "P,Q,R,S|5,6,7,8 dirty undo=1 redo=0"},
      {"delete_row out of range",
       {{"delete_row", R"({"row":2})", "2"}},
       "P,Q,R,S|1,2,3,4|5,6,7,8 clean undo=0 redo=0"},
      {"duplicate_row",
       {{"duplicate_row", R"({"row":1})", "3"},
        {"duplicate_row", R"({"row":0})", "4"},
        {"duplicate_row", R"({"row":4})", R"("Row out of bounds")"}},
       "P,Q,R,S|1,2,3,4|1,2,3,4|5,6,7,8|5,6,7,8 dirty undo=2 redo=0"},
      {"add_column",
       {{"add_column", "{}", R"(["P","Q","R","S","E"])"}},
       "P,Q,R,S,E|1,2,3,4,|5,6,7,8, dirty undo=1 redo=0"},
      {"added columns written into, one deleted and put back",
       {{"add_column", "{}", R"(["P","Q","R","S","E"])"},
        {"add_column", "{}", R"(["P","Q","R","S","E","F"])"},
        {"update_cell", R"({"row":0,"col":5,"value":"x"})", "null"},
        {"delete_column", R"({"col":4})", R"(["P","Q","R","S","F"])"},
        {"update_cell", R"({"row":1,"col":4,"value":"y"})", "null"},
        {"undo", "{}", nullptr},
        {"undo", "{}", nullptr}},
       "P,Q,R,S,E,F|1,2,3,4,,x|5,6,7,8,, dirty undo=3 redo=2"},
      {"an added column moved to the front and taken back",
       {{"add_column", "{}", R"(["P","Q","R","S","E"])"},
        {"reorder_column", R"({"from":4,"to":0})", R"(["E","P","Q","R","S"])"},
        {"update_cell", R"({"row":1,"col":0,"value":"z"})", "null"},
        {"undo", "{}", nullptr},
        {"undo", "{}", nullptr},
        {"undo", "{}", nullptr},
        {"redo", "{}", nullptr}},
       "P,Q,R,S,E|1,2,3,4,|5,6,7,8, dirty undo=1 redo=2"},
      {"delete_column",
       {{"delete_column", R"({"col":1})", R"(["P","R","S"])"},
        {"delete_column", R"({"col":3})", R"(["P","R","S"])"}},
       "P,R,S|1,3,4|5,7,8 dirty undo=1 redo=0"},
      {"delete_column keeps the last column",
       {{"delete_column", R"({"col":0})", R"(["Q","R","S"])"},
        {"delete_column", R"({"col":0})", R"(["R","S"])"},
        {"delete_column", R"({"col":1})", R"(["R"])"},
        {"delete_column", R"({"col":0})", R"(["R"])"}},
       "R|3|7 dirty undo=3 redo=0"},
      {"reorder_column forward",
       {{"reorder_column", R"({"from":0,"to":2})", R"(["Q","R","P","S"])"}},
       "Q,R,P,S|2,3,1,4|6,7,5,8 dirty undo=1 redo=0"},
      {"reorder_column backward",
       {{"reorder_column", R"({"from":2,"to":0})", R"(["R","P","Q","S"])"}},
       "R,P,Q,S|3,1,2,4|7,5,6,8 dirty undo=1 redo=0"},
      {"reorder_column that moves nothing",
       {{"reorder_column", R"({"from":1,"to":1})", R"(["P","Q","R","S"])"},
        {"reorder_column", R"({"from":1,"to":4})", R"(["P","Q","R","S"])"},
        {"reorder_column", R"({"from":4,"to":1})", R"(["P","Q","R","S"])"}},
       "P,Q,R,S|1,2,3,4|5,6,7,8 clean undo=0 redo=0"},
      {"a new edit empties the redo stack",
       {{"add_row", "{}", "3"},
        {"undo", "{}", nullptr},
        {"add_row", "{}", "3"},
        {"redo", "{}", R"("Nothing to redo")"}},
       "P,Q,R,S|1,2,3,4|5,6,7,8|,,, dirty undo=1 redo=0"},
  };
  // Edits that change nothing or fall out of range record no step and leave the document clean.
  // The last row and the last column stay in place with an ok reply. Row commands reply with the
  // row count: delete_row gives 1 twice, and gives 2 when the row is out of range.
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    Driver session(kTable);
    for (const Step& step : script.steps) {
      const std::string reply = session.call(step.command, Json::parse(step.args));
      if (!step.reply) continue;
      // Error texts are JSON strings, so a leading quote tells runner_reply to build an error
      // reply instead of an ok one.
      const bool failed = step.reply[0] == '"';
      EXPECT_EQ(reply, testing::runner_reply(!failed, step.reply))
          << step.command << " " << step.args;
    }
    EXPECT_EQ(session.state(), script.state);
  }
}

TEST(EditCommands, AddedColumnsAreNamedByTheirCount) {
  Driver session;
  session.call("new_file");
  // After new_file's three columns the added column is the fourth, named "D" from the count of
  // columns it makes.
  EXPECT_EQ(session.call("add_column"), R"({"ok":["Column A","Column B","Column C","D"]})");

  // 26 columns plus one gives "AA", and 702 plus one gives "AAA", the first names with two and
  // three letters.
  for (size_t width : {26, 702}) {
    std::string header;
    for (size_t c = 0; c < width; ++c) header += (c ? "," : "") + std::string("h");
    session.open(header + "\n");
    const Json headers = session.value("add_column");
    ASSERT_EQ(headers.size(), width + 1);
    EXPECT_EQ(headers.back(), width == 26 ? "AA" : "AAA");
  }
}

TEST(EditCommands, RowChangesKeepTheViewAndColumnChangesDropIt) {
  struct Case {
    const char* command;
    const char* args;
    const char* state;
  };
  // An "equals" filter on Q keeps the rows whose Q is 6, then the change.
  const std::vector<Case> cases = {
      {"update_cell", R"({"row":1,"col":1,"value":"9"})",
       "P,Q,R,S|1,2,3,4|5,9,7,8|9,0,1,2 filters=1:6 view= dirty undo=1 redo=0"},
      {"update_cell", R"({"row":0,"col":1,"value":"6"})",
       "P,Q,R,S|1,6,3,4|5,6,7,8|9,0,1,2 filters=1:6 view=0,1 dirty undo=1 redo=0"},
      {"add_row", "{}",
       "P,Q,R,S|1,2,3,4|5,6,7,8|9,0,1,2|,,, filters=1:6 view=1 dirty undo=1 redo=0"},
      {"delete_row", R"({"row":0})",
       "P,Q,R,S|5,6,7,8|9,0,1,2 filters=1:6 view=0 dirty undo=1 redo=0"},
      {"duplicate_row", R"({"row":1})",
       "P,Q,R,S|1,2,3,4|5,6,7,8|5,6,7,8|9,0,1,2 filters=1:6 view=1,2 dirty undo=1 redo=0"},
      {"update_header", R"({"col":1,"value":"q"})",
       "P,q,R,S|1,2,3,4|5,6,7,8|9,0,1,2 filters=1:6 view=1 dirty undo=1 redo=0"},
      {"add_column", "{}",
       "P,Q,R,S,E|1,2,3,4,|5,6,7,8,|9,0,1,2, filters=1:6 view=1 dirty undo=1 redo=0"},
      {"delete_column", R"({"col":3})", "P,Q,R|1,2,3|5,6,7|9,0,1 dirty undo=1 redo=0"},
      {"reorder_column", R"({"from":3,"to":2})",
       "P,Q,S,R|1,2,4,3|5,6,8,7|9,0,2,1 dirty undo=1 redo=0"},
      // Commands that change nothing keep the filters.
      {"delete_column", R"({"col":4})",
       "P,Q,R,S|1,2,3,4|5,6,7,8|9,0,1,2 filters=1:6 view=1 clean undo=0 redo=0"},
      {"reorder_column", R"({"from":0,"to":4})",
       "P,Q,R,S|1,2,3,4|5,6,7,8|9,0,1,2 filters=1:6 view=1 clean undo=0 redo=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // The filter on Q keeps only row 1 (its Q is 6), so the view starts as view=1. Row edits,
    // header changes and add_column keep the filter and work the view out again. For example,
    // setting row 0's Q to 6 gives view=0,1, and deleting row 0 shifts the matching row to view=0.
    // Deleting or moving a column drops both filters and view.
    Driver session("P,Q,R,S\n1,2,3,4\n5,6,7,8\n9,0,1,2\n");
    session.call("set_filter", {{"column", 1}, {"op", "equals"}, {"value", "6"}});
    session.call(c.command, Json::parse(c.args));
    EXPECT_EQ(session.state(), c.state);
  }
}

TEST(EditCommands, Failures) {
  const std::vector<std::pair<const char*, const char*>> commands = {
      {"update_cell", R"({"row":0,"col":0,"value":""})"},
      {"update_header", R"({"col":0,"value":""})"},
      {"add_row", "{}"},
      {"delete_row", R"({"row":0})"},
      {"duplicate_row", R"({"row":0})"},
      {"add_column", "{}"},
      {"delete_column", R"({"col":0})"},
      {"reorder_column", R"({"from":0,"to":1})"},
  };
  Driver empty;
  for (const auto& [command, args] : commands) {
    EXPECT_EQ(empty.call(command, Json::parse(args)), R"({"error":"No file loaded"})") << command;
  }

  // Argument errors name the key: a missing key, a fraction where an index is needed, and a string
  // for a row are each refused, and the table is left as it was.
  Driver session(kTable);
  EXPECT_EQ(
      session.call("update_cell", {{"row", 0}, {"col", 0}}),
      R"({"error":"invalid arguments for command update_cell: missing required key \"value\""})");
  EXPECT_EQ(session.call("reorder_column", {{"from", 1.5}, {"to", 0}}),
            R"({"error":"invalid arguments for command reorder_column: key \"from\" must be a )"
            R"(non-negative integer, got 1.5"})");
  EXPECT_EQ(session.call("duplicate_row", {{"row", "0"}})
                .rfind(R"({"error":"invalid arguments for command duplicate_row: key \"row\")", 0),
            0u);
  EXPECT_EQ(session.state(), "P,Q,R,S|1,2,3,4|5,6,7,8 clean undo=0 redo=0");
}

}  // namespace
}  // namespace rowlark::commands
