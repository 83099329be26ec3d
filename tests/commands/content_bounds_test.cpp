/*
 * Checks the bounds that replies carrying rows accept: cellLimit cuts each cell's text to a number
 * of characters, and colStart and colCount pick a range of columns. Each test drives the commands
 * through a Driver session on a small CSV text and compares the JSON reply text, either whole or
 * by searching it for pieces. A bounded reply adds cut_cells, the [row, column] pairs of the cells
 * that were shortened, even when that list is empty. A reply with no bound key has no cut_cells
 * member at all.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/driver.h"

namespace rowlark {
namespace {

using commands::Json;
using testing::Driver;

// Row 0 holds a long ASCII cell, row 1 a long cell of two-byte characters; the short
// cells are never cut.
constexpr const char* kTable =
    "id,text,note\n"
    "1,abcdefghij,ok\n"
    "2,\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9,fine\n";

TEST(ContentBounds, FetchRowsCutsCellsAtCharactersAndListsThem) {
  Driver session(kTable);
  // With a limit of 3, "abcdefghij" becomes "abc" and "fine" becomes "fin". The two-byte row keeps
  // three characters, which is six bytes, so the cut counts characters. A count of 5 past the two
  // rows returns just those two.
  EXPECT_EQ(session.call("fetch_rows", {{"start", 0}, {"count", 5}, {"cellLimit", 3}}),
            R"({"ok":{"start":0,"rows":[["1","abc","ok"],["2",")"
            "\xC3\xA9\xC3\xA9\xC3\xA9"
            R"(","fin"]],"indices":[0,1],"cut_cells":[[0,1],[1,1],[1,2]]}})");
  // A limit the texts fit in cuts nothing, and still says so.
  EXPECT_EQ(session.call("fetch_rows", {{"start", 1}, {"count", 1}, {"cellLimit", 5}}),
            R"({"ok":{"start":1,"rows":[["2",")"
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
            R"(","fine"]],"indices":[1],"cut_cells":[]}})");
}

TEST(ContentBounds, ColumnRangeCarriesOnlyThoseCellsWhole) {
  Driver session(kTable);
  // Each case is the argument text and its exact reply. A range starting past the last column, a
  // huge start and count, or a count of zero each give an empty row instead of an error.
  struct Case {
    const char* args;
    const char* reply;
  } cases[] = {
      // The editor's fetch: one cell, whole.
      {R"({"start":0,"count":1,"colStart":1,"colCount":1})",
       R"({"ok":{"start":0,"rows":[["abcdefghij"]],"indices":[0],"cut_cells":[]}})"},
      {R"({"start":0,"count":2,"colStart":1})", R"({"ok":{"start":0,"rows":[["abcdefghij","ok"],[")"
                                                "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                                                R"(","fine"]],"indices":[0,1],"cut_cells":[]}})"},
      // Cut cells are named by their column in the table, not in the range.
      {R"({"start":0,"count":1,"colStart":1,"colCount":5,"cellLimit":2})",
       R"({"ok":{"start":0,"rows":[["ab","ok"]],"indices":[0],"cut_cells":[[0,1]]}})"},
      {R"({"start":0,"count":1,"colStart":3})",
       R"({"ok":{"start":0,"rows":[[]],"indices":[0],"cut_cells":[]}})"},
      {R"({"start":0,"count":1,"colStart":18446744073709551615,"colCount":18446744073709551615})",
       R"({"ok":{"start":0,"rows":[[]],"indices":[0],"cut_cells":[]}})"},
      {R"({"start":0,"count":1,"colCount":0})",
       R"({"ok":{"start":0,"rows":[[]],"indices":[0],"cut_cells":[]}})"},
      // Null keys are absent keys: the reply is the plain one.
      {R"({"start":0,"count":1,"colStart":null,"colCount":null,"cellLimit":null})",
       R"({"ok":{"start":0,"rows":[["1","abcdefghij","ok"]],"indices":[0]}})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(session.call("fetch_rows", Json::parse(c.args)), c.reply) << c.args;
}

TEST(ContentBounds, BoundKeysAreIndices) {
  Driver session(kTable);
  // Every bound key must be a non-negative integer. A negative, a fraction, a string and a boolean
  // are each refused with an error naming that key.
  for (const char* key : {"cellLimit", "colStart", "colCount"}) {
    for (const char* bad : {"-1", "1.5", "\"3\"", "true"}) {
      const std::string args = std::string(R"({"start":0,"count":1,")") + key + "\":" + bad + "}";
      const std::string reply = session.call("fetch_rows", Json::parse(args));
      // rfind from position 0 can only match at the start, so this checks that the reply begins
      // with the error prefix, whatever text follows.
      EXPECT_EQ(reply.rfind(std::string(R"({"error":"invalid arguments for command fetch_rows: )"
                                        R"(key \")") +
                                key + "\\\"",
                            0),
                0u)
          << args << ": " << reply;
    }
  }
}

// Every reply that carries rows takes the same bounds; without them it is the full form.
TEST(ContentBounds, EveryReplyWithRowsTakesTheBounds) {
  struct Case {
    const char* command;
    const char* args;   // the command's own arguments, bounds added to them
    const char* setup;  // a command run first ("" for none)
  } cases[] = {
      {"open_file_path", "", ""},
      {"sort_column", R"("col":0,"ascending":true)", ""},
      {"replace_all", R"("find":"zz","replace":"y","caseSensitive":false)", ""},
      {"replace_one", R"("row":0,"col":2,"find":"ok","replace":"OK","caseSensitive":true)", ""},
      {"undo", "", "update_cell"},
      {"redo", "", "update_cell+undo"},
      {"cut_range", R"("startRow":0,"endRow":0,"startCol":2,"endCol":2)", ""},
      {"paste_range", R"("selStartRow":1,"selEndRow":1,"selStartCol":2,"selEndCol":2,"text":"x")",
       ""},
      {"set_filter", R"("column":0,"op":"not_empty","value":"")", ""},
      {"clear_filter", R"("column":0)", ""},
      {"clear_all_filters", "", ""},
      {"get_filter_state", "", ""},
  };
  for (const Case& c : cases) {
    for (const bool bounded : {false, true}) {
      // A fresh session per run keeps one command's edits or setup from reaching the next.
      Driver session;
      std::string own = c.args;
      // open_file_path needs a real path. The first open writes the table to a file, and the two
      // substr calls keep the path member of its reply, up to the file_name key, as this command's
      // own argument text.
      if (std::string(c.command) == "open_file_path") {
        const std::string reply = session.open(kTable);  // makes the file; opened again below
        own = reply.substr(reply.find("\"path\":"));
        own = own.substr(0, own.find(",\"file_name\""));
      } else {
        session.open(kTable);
      }
      const std::string setup = c.setup;
      // The setup gives undo and redo something to replay: it sets row 1, column 0 to "3", and
      // "update_cell+undo" also undoes that change.
      if (setup.find("update_cell") == 0)
        session.call("update_cell", {{"row", 1}, {"col", 0}, {"value", "3"}});
      if (setup.find("+undo") != std::string::npos) session.call("undo");
      std::string args = "{" + own;
      if (bounded) args += std::string(own.empty() ? "" : ",") + R"("cellLimit":4)";
      args += "}";
      const std::string reply = session.call(c.command, Json::parse(args));
      SCOPED_TRACE(std::string(c.command) + " " + args + ": " + reply);
      ASSERT_EQ(reply.rfind("{\"ok\":", 0), 0u);
      if (bounded) {
        // With a limit of 4, row 0, column 1 ("abcdefghij") is the first cut cell. The trailing
        // comma in the searched text requires more cut cells after it, such as the five-character
        // cell in row 1.
        EXPECT_NE(reply.find(R"("abcd",)"), std::string::npos);
        EXPECT_EQ(reply.find("abcde"), std::string::npos);
        EXPECT_NE(reply.find(R"("cut_cells":[[0,1],)"), std::string::npos);
      } else {
        EXPECT_NE(reply.find(R"("abcdefghij")"), std::string::npos);
        EXPECT_EQ(reply.find("cut_cells"), std::string::npos);
      }
    }
  }
}

TEST(ContentBounds, NewFileListsNoCutCells) {
  Driver session;
  // Empty cells fit any limit, so cut_cells is present but empty. The header names are longer than
  // the limit of 1 yet come back whole.
  EXPECT_EQ(session.call("new_file", {{"cellLimit", 1}}),
            R"({"ok":{"path":"","file_name":"","headers":["Column A","Column B","Column C"],)"
            R"("total_rows":2,"initial_rows":[["","",""],["","",""]],"cut_cells":[]}})");
}

// A huge cell travels as its prefix: the reply stays small whatever the cell's size,
// and the cell comes back whole when asked for without a limit.
TEST(ContentBounds, AHugeCellTravelsAsItsPrefix) {
  Driver session;
  const std::string huge(3'000'000, 'x');
  const std::string opened = session.open("h,g\n" + huge + ",y\n");
  // Unbounded, the open reply carries the whole cell, so it is larger than the cell itself.
  ASSERT_GT(opened.size(), huge.size());
  // The offset 8 skips the eight characters of the quoted key, the colon and the opening quote.
  // The next line cuts at the path's closing quote.
  std::string path = opened.substr(opened.find("\"path\":\"") + 8);
  path = path.substr(0, path.find('"'));
  const std::string reopened =
      session.call("open_file_path", Json::parse(R"({"path":")" + path + R"(","cellLimit":1000})"));
  EXPECT_LT(reopened.size(), 2'000u);
  EXPECT_NE(reopened.find(R"("initial_rows":[[")" + std::string(1000, 'x') +
                          R"(","y"]],)"
                          R"("cut_cells":[[0,0]])"),
            std::string::npos);
  const std::string chunk =
      session.call("fetch_rows", {{"start", 0}, {"count", 100}, {"cellLimit", 1000}});
  EXPECT_LT(chunk.size(), 2'000u);
  // A one-column range with no limit returns the cell whole, all three million characters, and
  // lists no cut cells.
  EXPECT_EQ(
      session.call("fetch_rows", {{"start", 0}, {"count", 1}, {"colStart", 0}, {"colCount", 1}}),
      R"({"ok":{"start":0,"rows":[[")" + huge + R"("]],"indices":[0],"cut_cells":[]}})");
}

}  // namespace
}  // namespace rowlark
