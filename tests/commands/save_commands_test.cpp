// save_csv: what reaches the disk, what the document keeps, and what a failed write
// leaves behind.

#include "commands/save_commands.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/driver.h"
#include "support/file_text.h"
#include "support/runner.h"

namespace rowlark {
namespace {

using commands::Json;
using testing::Driver;
using testing::folder_of;
using testing::make_document;
using testing::read_file;
using testing::request_line;
using testing::run_lines;
using testing::saved_reply;
using testing::TempFile;

TEST(SaveCsv, KeepsTheMarkAndTheLineEndsOfTheFileRead) {
  const struct {
    const char* name;
    std::string file;
    std::string saved;  // after quoting and trimming
  } cases[] = {
      {"mark and LF", "\xEF\xBB\xBFid,name\n1,\"a,b\"\n", "\xEF\xBB\xBFid,name\n1,\"a,b\"\n"},
      {"CR LF", "id,name\r\n1,x\r\n2,\r\n", "id,name\r\n1,x\r\n2\r\n"},
      {"LF with a CR LF inside quotes", "a\n\"x\r\ny\"\n", "a\r\n\"x\r\ny\"\r\n"},
      {"lone CR", "a,b\r1,2\r", "a,b\n1,2\n"},
  };
  for (const auto& c : cases) {
    TempFile file(c.file);
    const std::string target = folder_of(file.path()) + "/saved.txt";  // no ".csv" added
    const auto replies = run_lines({request_line("open_file_path", {{"path", file.path()}}),
                                    request_line("save_csv", {{"path", target}})});
    ASSERT_EQ(replies.size(), 2u) << c.name;
    EXPECT_EQ(replies[1], saved_reply(target)) << c.name;
    EXPECT_EQ(read_file(target), c.saved) << c.name;
  }
  // A new document: no mark, LF.
  TempFile place("");
  const std::string target = folder_of(place.path()) + "/new";
  run_lines({request_line("new_file"), request_line("save_csv", {{"path", target}})});
  EXPECT_EQ(read_file(target), "Column A,Column B,Column C\n,\n,\n");
}

TEST(SaveCsv, WritesEveryStoredRowAndTakesThePath) {
  TempFile place("");
  const std::string target = folder_of(place.path()) + "/out.csv";
  model::CsvDocument document = make_document({"n", "kind"}, {{"1", "a"}, {"2", "b"}, {"3", "a"}});
  document.path = "/somewhere/else.csv";
  document.dirty = true;
  document.filters.push_back({1, model::FilterOp::Equals, "a"});
  document.view = std::vector<size_t>{0, 2};
  Driver calls(std::move(document));
  EXPECT_EQ(calls.call("save_csv", {{"path", target}}), saved_reply(target));
  EXPECT_EQ(read_file(target), "n,kind\n1,a\n2,b\n3,a\n");
  EXPECT_EQ(calls.state_with_file(),
            "n,kind|1,a|2,b|3,a filters=1:a view=0,2 clean undo=0 redo=0 path=" + target);
}

TEST(SaveCsv, ArgumentsAndNoDocument) {
  Driver nothing;
  EXPECT_EQ(nothing.call("save_csv", {{"path", "/tmp/x.csv"}}), R"({"error":"No file loaded"})");
  EXPECT_EQ(
      nothing.call("save_csv", {{"path", 3}})
          .rfind(R"({"error":"invalid arguments for command save_csv: key \"path\" must be)", 0),
      0u);
  Driver calls(make_document({"a"}, {{"1"}}));
  EXPECT_EQ(calls.call("save_csv"),
            R"({"error":"invalid arguments for command save_csv: missing required key \"path\""})");
}

TEST(SaveCsv, AFailedWriteChangesNeitherTheFileNorTheDocument) {
  TempFile file("old,content\n1,2\n");
  const std::string missing_folder = folder_of(file.path()) + "/missing/x.csv";
  {
    model::CsvDocument document = make_document({"a"}, {{"1"}});
    document.path = "/before.csv";
    document.dirty = true;
    Driver calls(std::move(document));
    EXPECT_EQ(calls.call("save_csv", {{"path", missing_folder}}),
              R"({"error":"IO error: No such file or directory"})");
    EXPECT_EQ(calls.call("save_csv", {{"path", folder_of(file.path())}}),
              R"({"error":"IO error: Is a directory"})");
    EXPECT_EQ(calls.state_with_file(), "a|1 dirty undo=0 redo=0 path=/before.csv");
  }
  // A write that fails partway, in a child that may not grow any file past 4 KiB.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);  // fail the write with EFBIG instead of ending the process
    const rlimit limit = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 2000; ++i) rows.push_back({std::to_string(i), "some text"});
    model::CsvDocument document = make_document({"n", "text"}, rows);
    document.path = "/before.csv";
    document.dirty = true;
    Driver calls(std::move(document));
    const std::string before = calls.state_with_file();
    const bool answered = calls.call("save_csv", {{"path", file.path()}}) ==
                          R"({"error":"IO error: File too large"})";
    const bool kept = calls.state_with_file() == before;
    _exit(answered && kept ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the reply or the document was not as before";
  EXPECT_EQ(read_file(file.path()), "old,content\n1,2\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_of(file.path())),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(SerializeSaveResult, IsOneMember) {
  EXPECT_EQ(commands::serialize_save_result({"/tmp/a \"b\".csv"}),
            R"({"path":"/tmp/a \"b\".csv"})");
}

// ---- a file another program changed since it was opened ----

const std::string kChangedQuestion =
    R"("dialogs":[{"kind":"message","title":"The file has changed on disk since it was opened. )"
    R"(Overwrite it?","text":"The file has changed on disk since it was opened. Overwrite it?",)"
    R"("buttons":["Overwrite","Cancel"]}])";

void append_to(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Regression: a line another program appended after the file was opened was gone after
// a save, without a word.
TEST(SaveCsv, AsksBeforeOverwritingAChangeMadeOnDisk) {
  const std::string original = "a,b\n1,2\n";
  const std::string saved = "a,b\nNEW,2\n";
  const struct {
    const char* name;
    void (*change)(const std::string& path);  // what another program does meanwhile
    std::vector<bool> answers;                // queued for the message dialog
    bool asked;
    bool written;
  } cases[] = {
      {"unchanged", [](const std::string&) {}, {}, false, true},
      {"a line appended, Cancel",
       [](const std::string& p) { append_to(p, "3,4\n"); },
       {false},
       true,
       false},
      {"a line appended, dismissed",
       [](const std::string& p) { append_to(p, "3,4\n"); },
       {},
       true,
       false},
      {"a line appended, Overwrite",
       [](const std::string& p) { append_to(p, "3,4\n"); },
       {true},
       true,
       true},
      {"only the time of change",
       [](const std::string& p) {
         const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
         utimensat(AT_FDCWD, p.c_str(), times, 0);
       },
       {},
       true,
       false},
      {"replaced by another file",
       [](const std::string& p) {
         std::ofstream(p + ".new", std::ios::binary) << "a,b\n1,2\n";
         std::filesystem::rename(p + ".new", p);
       },
       {},
       true,
       false},
      {"deleted: nothing to lose",
       [](const std::string& p) { std::filesystem::remove(p); },
       {},
       false,
       true},
  };
  for (const auto& c : cases) {
    TempFile file(original);
    Driver calls;
    calls.call("open_file_path", {{"path", file.path()}});
    calls.call("update_cell", {{"row", 0}, {"col", 0}, {"value", "NEW"}});
    c.change(file.path());
    const std::string before = std::filesystem::exists(file.path()) ? read_file(file.path()) : "";
    for (const bool answer : c.answers) calls.dialogs.queue("message", answer);
    const std::string cancelled = R"({"error":"cancelled"})";
    EXPECT_EQ(calls.call("save_csv", {{"path", file.path()}}),
              c.written ? saved_reply(file.path()) : cancelled)
        << c.name;
    EXPECT_EQ(calls.dialogs.take_shown().size(), c.asked ? 1u : 0u) << c.name;
    EXPECT_EQ(read_file(file.path()), c.written ? saved : before) << c.name;
    // Once overwritten, the file is the one the save left: nothing more to ask. Not
    // overwritten, it is still the changed one.
    EXPECT_EQ(calls.call("save_csv", {{"path", file.path()}}),
              c.written ? saved_reply(file.path()) : cancelled)
        << c.name;
    EXPECT_EQ(calls.dialogs.take_shown().size(), c.written ? 0u : 1u) << c.name;
  }
}

// The question as the runner reports it, with its exact texts and buttons.
TEST(SaveCsv, TheQuestionsTexts) {
  TempFile file("a,b\n1,2\n");
  Driver calls;
  calls.call("open_file_path", {{"path", file.path()}});
  append_to(file.path(), "5,6\n");
  EXPECT_EQ(calls.call("save_csv", {{"path", file.path()}}), R"({"error":"cancelled"})");
  EXPECT_EQ("\"dialogs\":" + calls.dialogs.take_shown().dump(), kChangedQuestion);
}

TEST(SaveCsv, AsksOnlyAboutTheOpenFile) {
  TempFile file("a,b\n1,2\n");
  const std::string other = folder_of(file.path()) + "/other.csv";
  const std::string alias = folder_of(file.path()) + "/alias.csv";
  std::filesystem::create_symlink(file.path(), alias);
  Driver calls;
  calls.call("open_file_path", {{"path", file.path()}});
  append_to(file.path(), "3,4\n");
  // Another file: nothing of the open one is overwritten.
  EXPECT_EQ(calls.call("save_csv", {{"path", other}}), saved_reply(other));
  EXPECT_EQ(calls.dialogs.take_shown().size(), 0u);
  // Back to the open file, through another name: still the file that was read, and
  // changed since.
  calls.dialogs.queue("message", true);
  calls.call("open_file_path", {{"path", file.path()}});
  append_to(file.path(), "5,6\n");
  EXPECT_EQ(calls.call("save_csv", {{"path", alias}}), saved_reply(alias));
  EXPECT_EQ(calls.dialogs.take_shown().size(), 1u);
  EXPECT_EQ(read_file(file.path()), "a,b\n1,2\n3,4\n");
  EXPECT_TRUE(std::filesystem::is_symlink(alias));
}

// Save As onto the open file's own path is the same overwrite, asked the same way
// after the save dialog.
TEST(SaveCsvDialog, AsksBeforeOverwritingTheOpenFileChangedOnDisk) {
  for (const bool overwrite : {false, true}) {
    TempFile file("a,b\n1,2\n");
    Driver calls;
    calls.call("open_file_path", {{"path", file.path()}});
    calls.call("update_cell", {{"row", 0}, {"col", 0}, {"value", "NEW"}});
    append_to(file.path(), "3,4\n");
    calls.dialogs.queue("save", {{"path", file.path()}});
    calls.dialogs.queue("message", overwrite);
    EXPECT_EQ(calls.call("save_csv_dialog", {{"defaultName", "table.csv"}}),
              overwrite ? saved_reply(file.path()) : R"({"error":"cancelled"})");
    const Json shown = calls.dialogs.take_shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]["kind"], "save");
    EXPECT_EQ(shown[1]["buttons"], Json::array({"Overwrite", "Cancel"}));
    EXPECT_EQ(read_file(file.path()), overwrite ? "a,b\nNEW,2\n" : "a,b\n1,2\n3,4\n");
    EXPECT_EQ(calls.document().dirty, !overwrite);
  }
}

// Regression: an export onto the open file's own path asked nothing, overwrote another
// program's change, and left the document clean, so closing did not ask while the file
// held only the filtered rows. Now it asks as a save does, and the document differs
// from its file: dirty, with the file's new version recorded.
TEST(ExportFiltered, OntoTheOpenFileAsksLikeASaveAndLeavesTheDocumentDirty) {
  const std::string original = "k,v\na,1\nb,2\na,3\n";
  const std::string exported = "k,v\na,1\na,3\n";
  const struct {
    const char* name;
    bool changed_on_disk;
    std::vector<bool> answers;  // queued for the message dialog
    bool through_a_link;        // the file chosen by another name
    bool written;
  } cases[] = {
      {"unchanged", false, {}, false, true},
      {"unchanged, by another name", false, {}, true, true},
      {"changed, Cancel", true, {false}, false, false},
      {"changed, Overwrite", true, {true}, false, true},
      {"changed, by another name, Overwrite", true, {true}, true, true},
  };
  for (const auto& c : cases) {
    TempFile file(original);
    const std::string alias = folder_of(file.path()) + "/alias.csv";
    std::filesystem::create_symlink(file.path(), alias);
    Driver calls;
    calls.call("open_file_path", {{"path", file.path()}});
    calls.call("set_filter", {{"column", 0}, {"op", "equals"}, {"value", "a"}});
    if (c.changed_on_disk) append_to(file.path(), "c,4\n");
    const std::string on_disk = read_file(file.path());
    const std::string before = calls.state_with_file();
    const std::string chosen = c.through_a_link ? alias : file.path();
    calls.dialogs.queue("save", {{"path", chosen}});
    for (const bool answer : c.answers) calls.dialogs.queue("message", answer);
    EXPECT_EQ(calls.call("export_filtered"),
              c.written ? R"({"ok":{"path":)" + Json(chosen).dump() + R"(,"dirty":true}})"
                        : R"({"error":"cancelled"})")
        << c.name;
    EXPECT_EQ(calls.dialogs.take_shown().size(), c.changed_on_disk ? 2u : 1u) << c.name;
    EXPECT_EQ(read_file(file.path()), c.written ? exported : on_disk) << c.name;
    if (!c.written) {
      EXPECT_EQ(calls.state_with_file(), before) << c.name;
      continue;
    }
    EXPECT_EQ(calls.state_with_file(),
              "k,v|a,1|b,2|a,3 filters=0:a view=0,2 dirty undo=0 redo=0 path=" + file.path())
        << c.name;
    // The export was this program's own write: saving the whole table asks nothing.
    EXPECT_EQ(calls.call("save_csv", {{"path", file.path()}}), saved_reply(file.path())) << c.name;
    EXPECT_EQ(calls.dialogs.take_shown().size(), 0u) << c.name;
    EXPECT_EQ(read_file(file.path()), original) << c.name;
  }
}

// save_csv runs on the thread that shows the dialogs: the question must be asked from
// another thread while that one goes on, or the window would freeze.
class BlockingDialogs : public commands::Dialogs {
 public:
  std::optional<commands::FileChoice> pick_file(const std::vector<commands::FileFilter>&,
                                                const std::string&) override {
    return std::nullopt;
  }
  std::optional<commands::FileChoice> save_file(const commands::FileFilter&, const std::string&,
                                                const std::string&) override {
    return std::nullopt;
  }
  bool ask(const std::string&, const std::string&, const std::string&,
           const std::string&) override {
    asked_on = std::this_thread::get_id();
    return answer.get_future().get();
  }
  std::promise<bool> answer;
  std::thread::id asked_on;
};

TEST(SaveCsv, AsksFromATaskAndNeverBlocksTheCallingThread) {
  TempFile file("a,b\n1,2\n");
  Driver calls;
  calls.call("open_file_path", {{"path", file.path()}});
  append_to(file.path(), "3,4\n");
  BlockingDialogs dialogs;
  calls.context.dialogs = &dialogs;
  std::string reply = "no answer";
  std::promise<void> answered;
  commands::Request request{"save_csv", {{"path", file.path()}}, [&](bool ok, std::string json) {
                              reply = testing::runner_reply(ok, json);
                              answered.set_value();
                            }};
  ASSERT_TRUE(commands::dispatch_command(std::move(request), calls.context));
  // Back here while the question is still open, and nothing written yet.
  EXPECT_EQ(reply, "no answer");
  EXPECT_EQ(read_file(file.path()), "a,b\n1,2\n3,4\n");
  dialogs.answer.set_value(true);
  answered.get_future().wait();
  calls.tasks.wait_all();
  EXPECT_EQ(reply, saved_reply(file.path()));
  EXPECT_NE(dialogs.asked_on, std::this_thread::get_id());
  EXPECT_EQ(read_file(file.path()), "a,b\n1,2\n");
}

}  // namespace
}  // namespace rowlark
