/*
 * Tests that feed JSON request lines to the runner and compare each reply string exactly. They
 * cover dispatch by command name, the checks on index arguments, new_file's blank table,
 * fetch_rows clamping and bounded cells, and open_file_path's first page, failures, column limit,
 * relative paths and non-UTF-8 names. The replies of one run_lines batch come back in request
 * order. A batch that neither opens nor creates a document gets "No file loaded" for a document
 * command, so each test that fetches opens or creates one earlier in the same batch.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "commands/open_fetch.h"
#include "support/runner.h"

namespace rowlark {
namespace {

using testing::run_lines;
using testing::TempFile;

// The path is spliced into the JSON text unescaped, so it must hold no quote or backslash.
std::string open_line(const std::string& path) {
  return R"({"cmd":"open_file_path","args":{"path":")" + path + R"("}})";
}

// start and count are raw JSON tokens, not numbers, so a case can send "-0", "1.5", a quoted
// string or null exactly as written.
std::string fetch_line(const std::string& start, const std::string& count) {
  return R"({"cmd":"fetch_rows","args":{"start":)" + start + R"(,"count":)" + count + "}}";
}

// Row i is "i,i*i", for example "348,121104", so an expected page can be rebuilt from its indices
// instead of typed out.
std::string numbered_table(int rows) {
  std::string text = "n,square\n";
  for (int i = 0; i < rows; ++i) text += std::to_string(i) + "," + std::to_string(i * i) + "\n";
  return text;
}

// Names match byte for byte: a changed case or a trailing space is not found, and the error echoes
// the name as sent, hence two spaces before "not".
TEST(Dispatch, MatchesNamesExactly) {
  auto replies =
      run_lines({R"({"cmd":"New_file"})", R"({"cmd":"new_file "})", R"({"cmd":"new_file"})"});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], R"({"error":"Command New_file not found"})");
  EXPECT_EQ(replies[1], R"({"error":"Command new_file  not found"})");
  EXPECT_EQ(replies[2].rfind(R"({"ok":{"path":"")", 0), 0u) << replies[2];
}

TEST(Dispatch, EveryDocumentCommandNeedsAFile) {
  auto replies = run_lines({fetch_line("0", "10")});
  EXPECT_EQ(replies, std::vector<std::string>{R"({"error":"No file loaded"})"});
}

// 18446744073709551615 is the largest 64-bit unsigned value and one more is refused. "-0" passes,
// but an integral float such as 3.0 or 1e2 does not.
TEST(Dispatch, IndexArgumentsAreNonNegativeIntegers) {
  struct Case {
    const char* start;
    bool accepted;
  } cases[] = {{"0", true},
               {"18446744073709551615", true},
               {"-0", true},
               {"-1", false},
               {"1.5", false},
               {"3.0", false},
               {"1e2", false},
               {"\"3\"", false},
               {"null", false},
               {"true", false},
               {"18446744073709551616", false}};
  for (const Case& c : cases) {
    auto replies = run_lines({R"({"cmd":"new_file"})", fetch_line(c.start, "1")});
    ASSERT_EQ(replies.size(), 2u);
    if (c.accepted) {
      EXPECT_EQ(replies[1].rfind(R"({"ok":{"start":)", 0), 0u) << c.start << ": " << replies[1];
    } else {
      EXPECT_EQ(
          replies[1].rfind(
              R"({"error":"invalid arguments for command fetch_rows: key \"start\" must be)", 0),
          0u)
          << c.start << ": " << replies[1];
    }
  }
  // This batch has no document, yet the reply names the missing key, so arguments are checked
  // before the document is.
  auto missing = run_lines({R"({"cmd":"fetch_rows","args":{"start":0}})"});
  EXPECT_EQ(
      missing[0],
      R"({"error":"invalid arguments for command fetch_rows: missing required key \"count\""})");
}

// The blank document has an empty path and file name, three headers and two rows of empty cells.
TEST(NewFile, ReplacesTheDocument) {
  auto replies = run_lines({R"({"cmd":"new_file"})"});
  EXPECT_EQ(replies[0],
            R"({"ok":{"path":"","file_name":"","headers":["Column A","Column B","Column C"],)"
            R"("total_rows":2,"initial_rows":[["","",""],["","",""]]}})");
}

// 350 rows: start 300 with count 100 gives the last 50. Count 0 gives nothing at start 7. Starts
// of 350 and 9999 are both reported as 350. Start 348 with the largest count gives two rows, so
// start plus count must not wrap.
TEST(FetchRows, ClampsToTheTable) {
  TempFile file(numbered_table(350));
  auto replies = run_lines({open_line(file.path()), fetch_line("300", "100"), fetch_line("7", "0"),
                            fetch_line("350", "5"), fetch_line("9999", "5"),
                            fetch_line("348", "18446744073709551615")});
  ASSERT_EQ(replies.size(), 6u);
  std::string rows, indices;
  for (int i = 300; i < 350; ++i) {
    rows += (i > 300 ? "," : "") + std::string("[\"") + std::to_string(i) + "\",\"" +
            std::to_string(i * i) + "\"]";
    indices += (i > 300 ? "," : "") + std::to_string(i);
  }
  EXPECT_EQ(replies[1],
            R"({"ok":{"start":300,"rows":[)" + rows + R"(],"indices":[)" + indices + "]}}");
  EXPECT_EQ(replies[2], R"({"ok":{"start":7,"rows":[],"indices":[]}})");
  EXPECT_EQ(replies[3], R"({"ok":{"start":350,"rows":[],"indices":[]}})");
  EXPECT_EQ(replies[4], R"({"ok":{"start":350,"rows":[],"indices":[]}})");
  EXPECT_EQ(
      replies[5],
      R"({"ok":{"start":348,"rows":[["348","121104"],["349","121801"]],"indices":[348,349]}})");
}

// The page's bounded form through the runner: a long cell comes as its prefix, named in
// "cut_cells", and whole again when its column alone is asked for without a limit.
TEST(FetchRows, BoundedFormThroughTheRunner) {
  // With cellLimit 3 both cells are cut, "short" to "sho" as well as the 70,000 q's, and each
  // appears in cut_cells as a row and column pair. Asking for column 1 alone without a limit
  // returns the whole text and an empty cut_cells.
  const std::string long_text(70'000, 'q');
  TempFile file("a,b\nshort," + long_text + "\n");
  auto replies =
      run_lines({open_line(file.path()),
                 R"({"cmd":"fetch_rows","args":{"start":0,"count":100,"cellLimit":3}})",
                 R"({"cmd":"fetch_rows","args":{"start":0,"count":1,"colStart":1,"colCount":1}})"});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[1],
            R"({"ok":{"start":0,"rows":[["sho","qqq"]],"indices":[0],"cut_cells":[[0,0],[0,1]]}})");
  EXPECT_EQ(replies[2],
            R"({"ok":{"start":0,"rows":[[")" + long_text + R"("]],"indices":[0],"cut_cells":[]}})");
}

// Of the 120 rows, total_rows counts all of them while initial_rows holds rows 0 to 49.
TEST(OpenFilePath, SendsTheFirstFiftyRows) {
  TempFile file(numbered_table(120), "numbers.csv");
  auto replies = run_lines({open_line(file.path())});
  std::string initial;
  for (int i = 0; i < 50; ++i) {
    initial += (i ? "," : "") + std::string("[\"") + std::to_string(i) + "\",\"" +
               std::to_string(i * i) + "\"]";
  }
  EXPECT_EQ(replies[0],
            R"({"ok":{"path":")" + file.path() +
                R"(","file_name":"numbers.csv","headers":["n","square"],"total_rows":120,)"
                R"("initial_rows":[)" +
                initial + "]}}");
}

// The bad file is the UTF-16LE byte order mark followed by a single byte; the explicit length of 3
// keeps exactly those bytes. After both failures, the fetch still reads the first file's row.
TEST(OpenFilePath, FailureKeepsThePreviousDocument) {
  TempFile file("a\nkept\n");
  TempFile bad(
      std::string("\xFF\xFE"
                  "a",
                  3));
  auto replies = run_lines({open_line(file.path()), open_line(file.path() + ".missing"),
                            open_line(bad.path()), fetch_line("0", "5")});
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[1], R"({"error":"IO error: No such file or directory"})");
  EXPECT_EQ(replies[2], R"({"error":"Encoding error: Could not decode as UTF-16LE"})");
  EXPECT_EQ(replies[3], R"({"ok":{"start":0,"rows":[["kept"]],"indices":[0]}})");
}

// A line of n-1 commas has n fields, so wide has one column over kMaxOpenColumns and widest
// exactly kMaxOpenColumns. Only the over-wide file is refused, and the document opened before
// stays in place.
TEST(OpenFilePath, AFileWiderThanTheLimitIsRefusedAndTheDocumentKept) {
  TempFile file("a\nkept\n");
  const size_t columns = commands::kMaxOpenColumns + 1;
  TempFile wide(std::string(columns - 1, ',') + "\n", "wide.csv");
  TempFile widest_kept(std::string(commands::kMaxOpenColumns - 1, ','), "widest.csv");
  auto replies = run_lines({open_line(file.path()), open_line(wide.path()), fetch_line("0", "5"),
                            open_line(widest_kept.path())});
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[1], R"({"error":"This file has 100,001 columns; Rowlark opens files of up to )"
                        R"(100,000 columns."})");
  EXPECT_EQ(replies[2], R"({"ok":{"start":0,"rows":[["kept"]],"indices":[0]}})");
  EXPECT_EQ(replies[3].rfind(R"({"ok":{)", 0), 0u) << replies[3].substr(0, 200);
}

// The working directory is moved so "./relative.csv" resolves, then restored before the reply is
// checked. The reply keeps the path as given, and file_name is its last component.
TEST(OpenFilePath, KeepsARelativePathAsGiven) {
  TempFile file("x\n1\n", "relative.csv");
  std::string folder = file.path().substr(0, file.path().rfind('/'));
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(folder.c_str()), 0);
  auto replies = run_lines({open_line("./relative.csv")});
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(replies[0],
            R"({"ok":{"path":"./relative.csv","file_name":"relative.csv","headers":["x"],)"
            R"("total_rows":1,"initial_rows":[["1"]]}})");
}

// Regression: a file whose name is not UTF-8 (as the command line may name it) could not
// be opened, and a reply would have carried bytes that are no JSON text. Its path travels
// as a file URL and reaches the file system, on open and on save, byte for byte.
TEST(OpenFilePath, ANameThatIsNotUtf8TravelsAsItsFileUrl) {
  // Bytes E9 and FF are not UTF-8. In the URL they and the space are percent-encoded, while
  // file_name shows each invalid byte as U+FFFD (EF BF BD).
  TempFile file("a,b\n1,2\n", "caf\xE9 \xFF.csv");
  const std::string folder = file.path().substr(0, file.path().rfind('/'));
  const std::string url = "file://" + folder + "/caf%E9%20%FF.csv";
  auto replies =
      run_lines({open_line(url), R"({"cmd":"update_cell","args":{"row":0,"col":1,"value":"NEW"}})",
                 R"({"cmd":"save_csv","args":{"path":")" + url + R"("}})"});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], R"({"ok":{"path":")" + url +
                            "\",\"file_name\":\"caf\xEF\xBF\xBD \xEF\xBF\xBD.csv\","
                            R"("headers":["a","b"],)"
                            R"("total_rows":1,"initial_rows":[["1","2"]]}})")
      << replies[0];
  EXPECT_EQ(replies[2], R"({"ok":{"path":")" + url + R"("}})");
  std::ifstream saved(file.path(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "a,b\n1,NEW\n");
  // Nothing else was written beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace rowlark
