// Saving, the dialogs' answers and column statistics through the command runner binary,
// driven by a script as a user of build/rowlark-commands would.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "commands/dispatch.h"
#include "support/file_text.h"
#include "support/runner.h"
#include "support/shell_output.h"

namespace rowlark {
namespace {

using commands::Json;
using testing::folder_of;
using testing::read_file;
using testing::saved_reply;
using testing::TempFile;

// The reply lines of the runner binary for `lines`, run by `shell_prefix` (a shell
// command put before the runner).
std::vector<std::string> run_script(const std::string& folder, const std::vector<Json>& lines,
                                    const std::string& shell_prefix = "") {
  // The script is written into the test file's folder and removed once the runner has read it.
  const std::string script = folder + "/script.jsonl";
  {
    // The stream closes at the end of this block, so the whole script is flushed before the runner
    // reads it.
    std::ofstream out(script);
    for (const Json& line : lines) out << line.dump() << '\n';
  }
  // Inside `sh -c`, $0 is the runner path and $1 is the script. The prefix runs in the same shell,
  // so limits it sets (such as ulimit) carry over to the runner. `exec` then replaces the shell,
  // so the status seen is the runner's own.
  const std::string command =
      "sh -c '" + shell_prefix + "exec \"$0\" < \"$1\"' " + ROWLARK_RUNNER + " " + script;
  const testing::ShellOutput output = testing::run_shell(command);
  // A nonzero status fails the test but the replies are still returned, so the caller's checks
  // also run.
  EXPECT_EQ(output.status, 0) << output.text;
  std::filesystem::remove(script);
  std::vector<std::string> replies;
  std::istringstream split(output.text);
  // Each output line is one reply; dialog answer lines produce none, so replies can be fewer than
  // script lines.
  for (std::string line; std::getline(split, line);) replies.push_back(line);
  return replies;
}

Json cmd(const std::string& name, const Json& args = Json::object()) {
  return {{"cmd", name}, {"args", args}};
}
// Answer lines must come before the command whose dialog they answer, because they are queued.
Json save_answer(const Json& answer) { return {{"dialog", "save"}, {"answer", answer}}; }

// Every one of the thirty commands answers through the runner (here without a document
// or arguments: refused, "No file loaded", a dismissed dialog, or its value).
TEST(RunnerScript, AnswersAllThirtyCommands) {
  const char* const names[] = {"open_csv_dialog",
                               "fetch_rows",
                               "update_cell",
                               "update_header",
                               "add_row",
                               "delete_row",
                               "duplicate_row",
                               "add_column",
                               "delete_column",
                               "reorder_column",
                               "save_csv",
                               "save_csv_dialog",
                               "search_csv",
                               "replace_all",
                               "replace_one",
                               "sort_column",
                               "set_filter",
                               "clear_filter",
                               "clear_all_filters",
                               "get_filter_state",
                               "export_filtered",
                               "copy_range",
                               "cut_range",
                               "paste_range",
                               "describe_column",
                               "open_file_path",
                               "confirm_discard",
                               "undo",
                               "redo",
                               "new_file"};
  // The temporary file's content is unused; it only supplies a folder for the script.
  TempFile place("");
  std::vector<Json> lines;
  for (const char* name : names) lines.push_back(cmd(name));
  const std::vector<std::string> replies = run_script(folder_of(place.path()), lines);
  ASSERT_EQ(replies.size(), std::size(names));
  for (size_t i = 0; i < replies.size(); ++i) {
    // "not found" would mean the command name is unknown to the dispatcher.
    EXPECT_EQ(replies[i].find(" not found"), std::string::npos) << names[i] << ": " << replies[i];
  }
  // `new_file` comes last and answers with a new document whose path is empty.
  EXPECT_EQ(replies.back().rfind(R"({"ok":{"path":"")", 0), 0u) << replies.back();
}

TEST(RunnerScript, SavesAndDialogAnswers) {
  TempFile file("\xEF\xBB\xBFid,name\r\n1,\"a, b\"\r\n");
  const std::string folder = folder_of(file.path());
  const std::vector<std::string> replies =
      run_script(folder, {cmd("open_file_path", {{"path", file.path()}}),
                          cmd("save_csv", {{"path", folder + "/kept"}}),
                          save_answer({{"path", folder + "/Report.CSV"}}),
                          cmd("save_csv_dialog", {{"defaultName", ""}}),
                          save_answer({{"path", folder + "/table.tsv"}}),
                          cmd("save_csv_dialog", {{"defaultName", ""}}),
                          save_answer({{"url", "file://example.com" + folder + "/x.csv"}}),
                          cmd("save_csv_dialog", {{"defaultName", ""}}),
                          save_answer({{"url", "file://" + folder + "/a%20b.csv"}}),
                          cmd("save_csv_dialog", {{"defaultName", ""}})});
  // Ten lines with four dialog answers give six replies.
  ASSERT_EQ(replies.size(), 6u);
  // Every dialog starts in the folder of the document's file.
  const std::string dialog = R"(,"dialogs":[{"kind":"save","filters":[["CSV files",["csv"]]],)"
                             R"("default_name":"","folder":)" +
                             Json(folder).dump() + "}]}";
  EXPECT_EQ(replies[1], saved_reply(folder + "/kept"));
  // A ".CSV" extension is kept, so the extension test ignores case.
  EXPECT_EQ(replies[2], R"({"ok":{"path":)" + Json(folder + "/Report.CSV").dump() + "}" + dialog);
  EXPECT_EQ(replies[3],
            R"({"ok":{"path":)" + Json(folder + "/table.tsv.csv").dump() + "}" + dialog);
  EXPECT_EQ(replies[4], R"({"error":"Cannot convert URL to path")" + dialog);
  // The %20 in the URL is decoded into a space in the path.
  EXPECT_EQ(replies[5], R"({"ok":{"path":)" + Json(folder + "/a b.csv").dump() + "}" + dialog);
  const std::string saved = "\xEF\xBB\xBFid,name\r\n1,\"a, b\"\r\n";
  for (const char* name : {"/kept", "/Report.CSV", "/table.tsv.csv", "/a b.csv"}) {
    EXPECT_EQ(read_file(folder + name), saved) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/x.csv"));
}

TEST(RunnerScript, ExportsTheFilteredRows) {
  // The default name "sales.2024_filtered.csv" shows that only the final ".csv" is cut before
  // "_filtered" is added.
  TempFile file("region,amount\nnorth,10\nsouth,20\nnorth,30\n", "sales.2024.csv");
  const std::string folder = folder_of(file.path());
  const std::vector<std::string> replies =
      run_script(folder, {cmd("open_file_path", {{"path", file.path()}}), cmd("export_filtered"),
                          cmd("set_filter", {{"column", 0}, {"op", "equals"}, {"value", "NORTH"}}),
                          save_answer({{"path", folder + "/north"}}), cmd("export_filtered"),
                          cmd("set_filter", {{"column", 0}, {"op", "equals"}, {"value", "west"}}),
                          save_answer({{"path", folder + "/none.csv"}}), cmd("export_filtered")});
  // Eight lines with two dialog answers give six replies.
  ASSERT_EQ(replies.size(), 6u);
  // With no filter set, the export fails before any dialog is shown, since the reply has no
  // "dialogs" part.
  EXPECT_EQ(replies[1], R"({"error":"No active filter"})");
  const std::string dialog = R"(,"dialogs":[{"kind":"save","filters":[["CSV files",["csv"]]],)"
                             R"("default_name":"sales.2024_filtered.csv","folder":)" +
                             Json(folder).dump() + "}]}";
  // The filter value "NORTH" matches "north", so "equals" ignores case, and the answered "/north"
  // gets ".csv" appended.
  EXPECT_EQ(replies[3], R"({"ok":{"path":)" + Json(folder + "/north.csv").dump() + "}" + dialog);
  EXPECT_EQ(replies[5], R"({"ok":{"path":)" + Json(folder + "/none.csv").dump() + "}" + dialog);
  EXPECT_EQ(read_file(folder + "/north.csv"), "region,amount\nnorth,10\nnorth,30\n");
  // A filter that keeps no rows still writes the header row.
  EXPECT_EQ(read_file(folder + "/none.csv"), "region,amount\n");  // the header only
}

// The runner may not grow a file past 4 KiB: the save fails halfway and says so.
TEST(RunnerScript, AFailedSaveLeavesTheFileAndTheDocument) {
  std::string table = "n,text\n";
  for (int i = 0; i < 2000; ++i) table += std::to_string(i) + ",some text\n";
  TempFile file(table);
  const std::string folder = folder_of(file.path());
  const std::vector<std::string> replies = run_script(
      folder,
      {cmd("open_file_path", {{"path", file.path()}}), cmd("save_csv", {{"path", file.path()}}),
       cmd("fetch_rows", {{"start", 1999}, {"count", 5}})},
      "ulimit -f 8; trap \"\" XFSZ; ");
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[1], R"({"error":"IO error: File too large"})");
  // After the failed save the document still holds its last row (index 1999).
  EXPECT_EQ(replies[2], R"({"ok":{"start":1999,"rows":[["1999","some text"]],"indices":[1999]}})");
  // The file on disk still equals the original table.
  EXPECT_EQ(read_file(file.path()), table);
}

TEST(RunnerScript, StatisticsOfThePartsExamples) {
  TempFile file(
      "a,b,c,d,e,f\n"
      "1,\"1,234.5\",007,1e999,1e308,b\n"
      "2,-1,1,1,1e308,a\n"
      "3,,,,,b\n"
      "4,,,,,a\n");
  const std::string folder = folder_of(file.path());
  std::vector<Json> lines = {cmd("open_file_path", {{"path", file.path()}})};
  for (int col = 0; col < 6; ++col) lines.push_back(cmd("describe_column", {{"col", col}}));
  const std::vector<std::string> replies = run_script(folder, lines);
  ASSERT_EQ(replies.size(), 7u);
  const char* const nulls =
      R"("mean":null,"median":null,"min":null,"max":null,"std":null,"sum":null)";
  // Column a: 1 to 4 gives mean 2.5, squared deviations summing to 5, and std sqrt(5/3) ≈ 1.291,
  // so the divisor is n−1. Only three of the four unique values appear in "top".
  const std::string want[] = {
      R"({"ok":{"column":0,"name":"a","kind":"numeric","count":4,"missing":0,"mean":2.5,)"
      R"("median":2.5,"min":1.0,"max":4.0,"std":1.2909944487358056,"sum":10.0,"unique":4,)"
      R"("top":[{"value":"1","freq":1},{"value":"2","freq":1},{"value":"3","freq":1}]}})",
      R"({"ok":{"column":1,"name":"b","kind":"numeric","count":2,"missing":2,"mean":616.75,)"
      R"("median":616.75,"min":-1.0,"max":1234.5,"std":873.6304281559794,"sum":1233.5,)"
      R"("unique":2,"top":[{"value":"-1","freq":1},{"value":"1,234.5","freq":1}]}})",
      std::string(R"({"ok":{"column":2,"name":"c","kind":"text","count":2,"missing":2,)") + nulls +
          R"(,"unique":2,"top":[{"value":"007","freq":1},{"value":"1","freq":1}]}})",
      std::string(R"({"ok":{"column":3,"name":"d","kind":"text","count":2,"missing":2,)") + nulls +
          R"(,"unique":2,"top":[{"value":"1","freq":1},{"value":"1e999","freq":1}]}})",
      R"({"ok":{"column":4,"name":"e","kind":"numeric","count":2,"missing":2,"mean":null,)"
      R"("median":null,"min":1e308,"max":1e308,"std":null,"sum":null,"unique":1,)"
      R"("top":[{"value":"1e308","freq":2}]}})",
      std::string(R"({"ok":{"column":5,"name":"f","kind":"text","count":4,"missing":0,)") + nulls +
          R"(,"unique":2,"top":[{"value":"a","freq":2},{"value":"b","freq":2}]}})",
  };
  // Reply 0 answers the open command, so column col's reply is at index col + 1.
  for (int col = 0; col < 6; ++col) EXPECT_EQ(replies[1 + col], want[col]) << col;
}

}  // namespace
}  // namespace rowlark
