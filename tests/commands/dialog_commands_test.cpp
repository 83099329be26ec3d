// The dialog commands: what each dialog is shown with, how its answer becomes a path,
// what is written, and what the document keeps.

#include "commands/dialog_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "commands/dialog_commands_internal.h"
#include "support/driver.h"
#include "support/file_text.h"
#include "support/runner.h"

namespace rowlark {
namespace {

using commands::FileChoice;
using commands::Json;
using testing::Driver;
using testing::folder_of;
using testing::make_document;
using testing::read_file;
using testing::request_line;
using testing::run_lines;
using testing::saved_reply;
using testing::TempFile;

// Builds the error reply from a message. Dumping the text through Json makes quotes and other
// characters come out escaped as JSON.
std::string error_reply(const std::string& text) {
  return R"({"error":)" + Json(text).dump() + "}";
}

// Builds a line for run_lines that answers the next dialog of that kind. These lines give no reply
// of their own: for example, four lines further down give three replies.
std::string answer(const std::string& kind, const Json& value) {
  return Json{{"dialog", kind}, {"answer", value}}.dump();
}

// Only the opening of a save dialog record, left unclosed. save_dialog adds the default name and
// the folder, then closes it.
const char* const kSaveDialog = R"({"kind":"save","filters":[["CSV files",["csv"]]],)";
const char* const kOpenDialog =
    R"("dialogs":[{"kind":"open","filters":[["CSV files",["csv","tsv","txt"]],["All files",["*"]]]}])";
const char* const kMessageDialog =
    R"("dialogs":[{"kind":"message","title":"Unsaved changes",)"
    R"("text":"You have unsaved changes. Discard them?","buttons":["Discard","Cancel"]}])";

// The save dialog's record; `folder` is where it starts, when it does (the document's).
std::string save_dialog(const std::string& default_name, const std::string& folder = "") {
  // For example, save_dialog("mine.csv", "/d") puts "default_name":"mine.csv","folder":"/d" into
  // the save record inside "dialogs":[...]. The folder goes through Json::dump so it is escaped,
  // while the default name is pasted in as it is.
  return std::string(R"("dialogs":[)") + kSaveDialog + R"("default_name":")" + default_name + "\"" +
         (folder.empty() ? "" : R"(,"folder":)" + Json(folder).dump()) + "}]";
}

// A path answer is taken as it is when it is valid UTF-8. A URL answer becomes a path only for the
// file scheme with no host or localhost, after percent-decoding. Any other host or scheme, a
// non-URL, or an escape that decodes to invalid UTF-8 is refused.
TEST(DialogPath, Table) {
  using Kind = FileChoice::Kind;
  const struct {
    Kind kind;
    std::string value;
    std::string path;  // or the error text
  } cases[] = {
      {Kind::Path, "/tmp/x.csv", "/tmp/x.csv"},
      {Kind::Path, "relative/caf\xC3\xA9.csv", "relative/caf\xC3\xA9.csv"},
      {Kind::Path, "/tmp/\xFF.csv", "Invalid path"},
      {Kind::Url, "file:///tmp/a%20b.csv", "/tmp/a b.csv"},
      {Kind::Url, "file://localhost/tmp/x.csv", "/tmp/x.csv"},
      {Kind::Url, "file:///tmp/%E2%82%AC.csv", "/tmp/\xE2\x82\xAC.csv"},
      {Kind::Url, "file://example.com/tmp/x.csv", "Cannot convert URL to path"},
      {Kind::Url, "file:///tmp/%FF.csv", "Cannot convert URL to path"},
      {Kind::Url, "mailto:ann@example.com", "Cannot convert URL to path"},
      {Kind::Url, "not a url", "Cannot convert URL to path"},
  };
  for (const auto& c : cases) {
    const commands::DialogPath got = commands::dialog_path({c.kind, c.value});
    // DialogPath carries either an error text pointer or a path; a null error means the path is
    // the result.
    EXPECT_EQ(got.error ? std::string(got.error) : got.path, c.path) << c.value;
  }
}

// The ".csv" ending is matched without regard to ASCII case and only as the final extension. Any
// other ending, including another extension or no extension, gets ".csv" appended, and non-ASCII
// letters never match.
TEST(WithCsvExtension, Table) {
  const struct {
    const char* chosen;
    const char* used;
  } cases[] = {
      {"/tmp/Report.CSV", "/tmp/Report.CSV"},
      {"/tmp/a.cSv", "/tmp/a.cSv"},
      {"/tmp/data.txt", "/tmp/data.txt.csv"},
      {"/tmp/table.tsv", "/tmp/table.tsv.csv"},
      {"/tmp/data", "/tmp/data.csv"},
      {"/tmp/data.csv.bak", "/tmp/data.csv.bak.csv"},
      {"/tmp/datacsv", "/tmp/datacsv.csv"},
      {".csv", ".csv"},
      {"csv", "csv.csv"},
      {"", ".csv"},
      {"/tmp/x.\xC3\x87SV", "/tmp/x.\xC3\x87SV.csv"},  // C with cedilla is no C
      {"/tmp/\xE2\x84\xAA.CSV", "/tmp/\xE2\x84\xAA.CSV"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::with_csv_extension(c.chosen), c.used) << c.chosen;
}

// The name is the file name's stem plus "_filtered.csv". Only the last extension is dropped
// ("a.b.c" gives "a.b"), a name starting with a dot is kept whole, and a trailing slash uses the
// folder's name. "/" or ".." give "export_filtered.csv", and only an empty path gives plain
// "export.csv".
TEST(ExportDefaultName, Table) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"", "export.csv"},
      {"/data/sales.2024.csv", "sales.2024_filtered.csv"},
      {"/data/sales.csv", "sales_filtered.csv"},
      {"/data/notes", "notes_filtered.csv"},
      {"/data/.hidden", ".hidden_filtered.csv"},
      {"/data/a.b.c", "a.b_filtered.csv"},
      {"/data/dir/", "dir_filtered.csv"},
      {"data.csv", "data_filtered.csv"},
      {"/", "export_filtered.csv"},
      {"/data/..", "export_filtered.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::export_default_name(c.path), c.name) << c.path;
}

TEST(GatherViewRows, SkipsRowsPastTheEnd) {
  // With 5 rows, index 9 is dropped and the others keep their view order: {4, 0, 9, 2} gives {4,
  // 0, 2}.
  const size_t view[] = {4, 0, 9, 2};
  EXPECT_EQ(commands::gather_view_rows(view, 5), (std::vector<size_t>{4, 0, 2}));
  EXPECT_TRUE(commands::gather_view_rows({}, 5).empty());
}

TEST(SaveCsvDialog, TheChosenPathAfterTheCsvRule) {
  TempFile file("id,name\n1,x\n");
  const std::string folder = folder_of(file.path());
  const struct {
    Json answer;
    std::string written;  // the path written and sent back
  } cases[] = {
      {{{"path", folder + "/Report.CSV"}}, folder + "/Report.CSV"},
      {{{"path", folder + "/table.tsv"}}, folder + "/table.tsv.csv"},
      {{{"url", "file://" + folder + "/a%20b"}}, folder + "/a b.csv"},
  };
  for (const auto& c : cases) {
    // The answer line gives no reply, so four lines give three replies: the open, the save with
    // its dialog record starting in the open file's folder, and the reopen of the written file.
    const auto replies = run_lines({request_line("open_file_path", {{"path", file.path()}}),
                                    answer("save", c.answer),
                                    request_line("save_csv_dialog", {{"defaultName", "mine.csv"}}),
                                    request_line("open_file_path", {{"path", c.written}})});
    ASSERT_EQ(replies.size(), 3u);
    // The reply's path is the one after the extension rule. For example, "table.tsv" is written as
    // "table.tsv.csv", and the URL answer ending "a%20b" is written as "a b.csv".
    EXPECT_EQ(replies[1], R"({"ok":{"path":)" + Json(c.written).dump() + "}," +
                              save_dialog("mine.csv", folder) + "}");
    EXPECT_EQ(read_file(c.written), "id,name\n1,x\n");
  }
}

TEST(SaveCsvDialog, TakesThePathAndClearsDirty) {
  TempFile place("");
  const std::string target = folder_of(place.path()) + "/chosen.tsv";
  model::CsvDocument document = make_document({"a"}, {{"1"}});
  document.path = "/before.csv";
  document.dirty = true;
  document.had_bom = true;
  Driver calls(std::move(document));
  // The queued answer is "chosen.tsv", so the file is written as "chosen.tsv.csv". had_bom makes
  // the file start with the byte-order mark. Afterwards the document is clean, points at the new
  // path and still has its bom flag.
  calls.dialogs.queue("save", {{"path", target}});
  EXPECT_EQ(calls.call("save_csv_dialog", {{"defaultName", ""}}), saved_reply(target + ".csv"));
  EXPECT_EQ(read_file(target + ".csv"),
            "\xEF\xBB\xBF"
            "a\n1\n");
  EXPECT_EQ(calls.state_with_file(), "a|1 clean undo=0 redo=0 path=" + target + ".csv bom");
}

TEST(SaveCsvDialog, FailuresChangeNothing) {
  TempFile file("a\n1\n");
  const std::string folder = folder_of(file.path());
  const struct {
    Json answer;
    const char* error;
  } cases[] = {
      {nullptr, "cancelled"},
      {{{"path_hex", "2f746d702fff"}}, "Invalid path"},
      {{{"url", "file://example.com/tmp/x.csv"}}, "Cannot convert URL to path"},
      {{{"path", folder + "/missing/x.csv"}}, "IO error: No such file or directory"},
  };
  // Each failure, from cancelling to a missing folder, shows exactly one dialog and leaves the
  // document dirty at its old path.
  for (const auto& c : cases) {
    model::CsvDocument document = make_document({"a"}, {{"1"}});
    document.path = "/before.csv";
    document.dirty = true;
    Driver calls(std::move(document));
    calls.dialogs.queue("save", c.answer);
    EXPECT_EQ(calls.call("save_csv_dialog", {{"defaultName", "d.csv"}}), error_reply(c.error));
    EXPECT_EQ(calls.dialogs.take_shown().size(), 1u) << c.error;
    EXPECT_EQ(calls.state_with_file(), "a|1 dirty undo=0 redo=0 path=/before.csv") << c.error;
  }
  // The folder holds only the temporary file itself, so no failed case wrote anything.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(SaveCsvDialog, WithoutADocumentTheDialogIsShownAndNothingWritten) {
  TempFile place("");
  const std::string target = folder_of(place.path()) + "/x.csv";
  const auto replies = run_lines({answer("save", {{"path", target}}),
                                  request_line("save_csv_dialog", {{"defaultName", "x.csv"}}),
                                  request_line("save_csv_dialog", {{"defaultName", 5}})});
  ASSERT_EQ(replies.size(), 2u);
  // Without a document, the save dialog is still shown and answered, with no folder in its record.
  // The reply is still "No file loaded", and no file appears.
  EXPECT_EQ(replies[0], R"({"error":"No file loaded",)" + save_dialog("x.csv") + "}");
  EXPECT_FALSE(std::filesystem::exists(target));
  // An argument refused before any dialog.
  EXPECT_EQ(
      replies[1].rfind(
          R"({"error":"invalid arguments for command save_csv_dialog: key \"defaultName\")", 0),
      0u)
      << replies[1];
  EXPECT_EQ(replies[1].find("dialogs"), std::string::npos);
}

// Builds four rows with a filter keeping kind "a". The view is stored as given rather than worked
// out from the filter, so a test can pick any rows in any order. lf_only false makes written files
// use CRLF line ends.
model::CsvDocument filtered_document(const std::string& path, std::vector<size_t> view) {
  model::CsvDocument document =
      make_document({"n", "kind"}, {{"1", "a"}, {"2", "b"}, {"3", "a"}, {"4", "c"}});
  document.path = path;
  document.dirty = true;
  document.lf_only = false;
  document.filters.push_back({1, model::FilterOp::Equals, "a"});
  document.view = std::move(view);
  return document;
}

TEST(ExportFiltered, WritesTheViewsRowsAndLeavesTheDocument) {
  TempFile place("");
  const std::string folder = folder_of(place.path());
  const struct {
    std::string document_path;
    std::vector<size_t> view;
    std::string default_name;
    std::string folder;  // where the dialog starts
    std::string written;
  } cases[] = {
      {"/data/sales.2024.csv",
       {2, 0},
       "sales.2024_filtered.csv",
       "/data",
       "n,kind\r\n3,a\r\n1,a\r\n"},
      {"", {}, "export.csv", "", "n,kind\r\n"},  // a filter no row passes: the header only
  };
  for (const auto& c : cases) {
    // The export writes the header and then the view's rows in view order, so view {2, 0} gives
    // rows 3 and then 1. The document stays as it was: still dirty and at its old path.
    Driver calls(filtered_document(c.document_path, c.view));
    const std::string before = calls.state_with_file();
    const std::string target = folder + "/" + c.default_name;
    calls.dialogs.queue("save", {{"path", target}});
    EXPECT_EQ(calls.call("export_filtered"), saved_reply(target));
    // Shown dialog records are read back with take_shown. The default name comes from
    // export_default_name and the folder from the document's path.
    EXPECT_EQ(R"("dialogs":)" + calls.dialogs.take_shown().dump(),
              save_dialog(c.default_name, c.folder));
    EXPECT_EQ(read_file(target), c.written);
    EXPECT_EQ(calls.state_with_file(), before);
  }
}

TEST(ExportFiltered, RefusesBeforeTheDialogAndAfterIt) {
  Driver nothing;
  // Both refusals come before the dialog: first with no document, then with a document that has no
  // filter. take_shown confirms that no dialog was shown.
  EXPECT_EQ(nothing.call("export_filtered"), R"({"error":"No file loaded"})");
  Driver unfiltered(make_document({"a"}, {{"1"}}));
  EXPECT_EQ(unfiltered.call("export_filtered"), R"({"error":"No active filter"})");
  EXPECT_EQ(unfiltered.dialogs.take_shown().dump(), "[]");

  Driver dismissed(filtered_document("/d.csv", {0}));
  const std::string before = dismissed.state_with_file();
  EXPECT_EQ(dismissed.call("export_filtered"), R"({"error":"cancelled"})");
  EXPECT_EQ(dismissed.state_with_file(), before);

  // The extension is added to a chosen path that lacks it.
  TempFile place("");
  Driver extended(filtered_document("/d.csv", {0}));
  // A chosen "out.txt" is written as "out.txt.csv", following the same extension rule as save.
  extended.dialogs.queue("save", {{"path", folder_of(place.path()) + "/out.txt"}});
  EXPECT_EQ(extended.call("export_filtered"),
            saved_reply(folder_of(place.path()) + "/out.txt.csv"));
}

TEST(OpenCsvDialog, LoadsTheChosenFile) {
  std::string table = "n\n";
  std::string stored = "n";  // as the state prints it
  for (int i = 0; i < 120; ++i) {
    table += std::to_string(i) + "\n";
    stored += "|" + std::to_string(i);
  }
  TempFile file(table, "numbers.csv");
  const auto replies = run_lines(
      {answer("open", {{"url", "file://" + file.path()}}), request_line("open_csv_dialog")});
  ASSERT_EQ(replies.size(), 1u);
  const Json reply = Json::parse(replies[0]);
  EXPECT_EQ(reply["ok"]["path"], file.path());
  EXPECT_EQ(reply["ok"]["file_name"], "numbers.csv");
  EXPECT_EQ(reply["ok"]["total_rows"], 120);
  // The file has 120 one-column rows. The reply counts all 120 in total_rows but sends only the
  // first 50 in initial_rows.
  EXPECT_EQ(reply["ok"]["initial_rows"].size(), 50u);
  EXPECT_NE(replies[0].find(kOpenDialog), std::string::npos) << replies[0];

  // The new document: the chosen path, clean, no history, no filters.
  model::CsvDocument previous = filtered_document("/d.csv", {0, 2});
  // The replaced document was dirty, filtered and had one undo step; the state after opening shows
  // none of these.
  previous.undo_stack.push_back(model::SetCell{0, 0, "x", "1"});
  Driver calls(std::move(previous));
  calls.dialogs.queue("open", {{"path", file.path()}});
  EXPECT_EQ(calls.call("open_csv_dialog").rfind(R"({"ok":{"path":)", 0), 0u);
  EXPECT_EQ(calls.state_with_file(), stored + " clean undo=0 redo=0 path=" + file.path());
}

TEST(OpenCsvDialog, FailuresKeepThePreviousDocument) {
  // Three raw bytes, with the length given so the string holds exactly those bytes. Reading this
  // file fails with an encoding error.
  TempFile bad(
      std::string("\xFF\xFE"
                  "a",
                  3));
  const struct {
    Json answer;
    std::string error;
  } cases[] = {
      {nullptr, "cancelled"},
      {{{"path", bad.path()}}, "Encoding error: Could not decode as UTF-16LE"},
      {{{"path", bad.path() + ".missing"}}, "IO error: No such file or directory"},
      {{{"url", "file://example.com/x.csv"}}, "Cannot convert URL to path"},
      {{{"path_hex", "ff"}}, "Invalid path"},
  };
  // Every failure returns its error and keeps the dirty, filtered document with its undo step.
  // This covers a cancel, unreadable content, a missing file, a refused URL and a refused path.
  for (const auto& c : cases) {
    model::CsvDocument previous = filtered_document("/d.csv", {0, 2});
    previous.undo_stack.push_back(model::SetCell{0, 0, "x", "1"});
    Driver calls(std::move(previous));
    const std::string before = calls.state_with_file();
    calls.dialogs.queue("open", c.answer);
    EXPECT_EQ(calls.call("open_csv_dialog"), error_reply(c.error));
    EXPECT_EQ(calls.state_with_file(), before) << c.error;
  }
  // Also when there was none.
  Driver empty;
  empty.dialogs.queue("open", {{"path", bad.path()}});
  empty.call("open_csv_dialog");
  EXPECT_EQ(empty.state(), "no document");
}

// Regression: every file dialog started in the program's working folder, not beside the
// open file. The record's "folder" is what the native dialog is given.
TEST(FileDialogs, StartInTheOpenDocumentsFolder) {
  // Relative document paths are resolved against the working folder, so the expected folder for
  // them is built from current_path.
  const std::string here = std::filesystem::current_path().string();
  const struct {
    const char* document_path;  // nullptr: no document at all
    std::string folder;         // "" when the dialog gets none
  } cases[] = {
      {"/data/sub/table.csv", "/data/sub"},
      {"/table.csv", "/"},
      {"rel/table.csv", here + "/rel"},
      {"table.csv", here},
      {"/data/caf\xE9/t.csv", "file:///data/caf%E9"},  // not UTF-8: as the page sees paths
      {"", ""},                                        // a new document has no file yet
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document_path ? c.document_path : "no document");
    std::optional<Driver> driver;
    if (c.document_path) {
      driver.emplace(filtered_document(c.document_path, {0}));
    } else {
      driver.emplace();
    }
    Driver& calls = *driver;
    calls.call("open_csv_dialog");
    calls.call("save_csv_dialog", {{"defaultName", "x.csv"}});
    calls.call("export_filtered");
    // Collects the folder that each shown dialog record carried; a record without a folder key
    // reads as the empty string.
    std::vector<std::string> folders;
    for (const Json& shown : calls.dialogs.take_shown()) {
      folders.push_back(shown.value("folder", std::string("")));
    }
    // Without a document, export refuses before its dialog.
    EXPECT_EQ(folders, std::vector<std::string>(c.document_path ? 3 : 2, c.folder));
  }
}

TEST(FileDialogs, FollowTheDocumentToWhereItWasSaved) {
  TempFile file("a\n1\n");
  const std::string first = folder_of(file.path());
  const std::string second = first + "/elsewhere";
  std::filesystem::create_directory(second);
  // The save dialog starts beside the opened file. Once the document is saved elsewhere, the next
  // open dialog starts in that new folder.
  const auto replies = run_lines({request_line("open_file_path", {{"path", file.path()}}),
                                  answer("save", {{"path", second + "/moved.csv"}}),
                                  request_line("save_csv_dialog", {{"defaultName", "a.csv"}}),
                                  request_line("open_csv_dialog")});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_NE(replies[1].find(save_dialog("a.csv", first)), std::string::npos) << replies[1];
  EXPECT_NE(replies[2].find(R"("folder":)" + Json(second).dump()), std::string::npos) << replies[2];
  std::filesystem::remove_all(second);
}

TEST(ConfirmDiscard, TrueOnlyForDiscard) {
  // No document is needed, nor the cache at all.
  const auto replies =
      run_lines({answer("message", true), request_line("confirm_discard"), answer("message", false),
                 request_line("confirm_discard"), request_line("confirm_discard")});
  // Five lines give three replies. The third confirm has no queued answer and gives false, just as
  // a false answer does.
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], std::string(R"({"ok":true,)") + kMessageDialog + "}");
  EXPECT_EQ(replies[1], std::string(R"({"ok":false,)") + kMessageDialog + "}");
  EXPECT_EQ(replies[2], std::string(R"({"ok":false,)") + kMessageDialog + "}");

  Driver stateless;
  // With the cache removed, confirm_discard still succeeds, while open_csv_dialog fails with an
  // error that mentions the cache. Driver replies carry no dialogs member; shown dialogs are read
  // with take_shown instead.
  stateless.context.cache = nullptr;
  stateless.dialogs.queue("message", true);
  EXPECT_EQ(stateless.call("confirm_discard"), R"({"ok":true})");
  EXPECT_NE(stateless.call("open_csv_dialog").find("cache"), std::string::npos);
}

}  // namespace
}  // namespace rowlark
