// save_csv: what reaches the disk, what the document keeps, and what a failed write
// leaves behind.

#include "commands/save_commands.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/direct_calls.h"
#include "support/file_text.h"
#include "support/runner.h"

namespace rowlark {
namespace {

using commands::Json;
using testing::DirectCalls;
using testing::folder_of;
using testing::make_document;
using testing::read_file;
using testing::request_line;
using testing::run_lines;
using testing::saved_reply;
using testing::TempFile;

// "path|dirty|headers|rows": what saving may change, and what it must keep.
std::string state(DirectCalls& calls) {
  return calls.with_document([](const model::CsvDocument* document) {
    std::string out = document->path + (document->dirty ? "|dirty|" : "|clean|");
    for (const std::string& header : document->headers) out += header + ",";
    out += "|" + std::to_string(document->rows.size()) + " rows";
    out += document->view ? "|view " + std::to_string(document->view->size()) : "|no view";
    return out;
  });
}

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
  DirectCalls calls(std::move(document));
  EXPECT_EQ(calls.call("save_csv", {{"path", target}}), saved_reply(target));
  EXPECT_EQ(read_file(target), "n,kind\n1,a\n2,b\n3,a\n");
  EXPECT_EQ(state(calls), target + "|clean|n,kind,|3 rows|view 2");
}

TEST(SaveCsv, ArgumentsAndNoDocument) {
  DirectCalls nothing;
  EXPECT_EQ(nothing.call("save_csv", {{"path", "/tmp/x.csv"}}), R"({"error":"No file loaded"})");
  EXPECT_EQ(
      nothing.call("save_csv", {{"path", 3}})
          .rfind(R"({"error":"invalid arguments for command save_csv: key \"path\" must be)", 0),
      0u);
  DirectCalls calls(make_document({"a"}, {{"1"}}));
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
    DirectCalls calls(std::move(document));
    EXPECT_EQ(calls.call("save_csv", {{"path", missing_folder}}),
              R"({"error":"IO error: No such file or directory"})");
    EXPECT_EQ(calls.call("save_csv", {{"path", folder_of(file.path())}}),
              R"({"error":"IO error: Is a directory"})");
    EXPECT_EQ(state(calls), "/before.csv|dirty|a,|1 rows|no view");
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
    DirectCalls calls(std::move(document));
    const bool answered = calls.call("save_csv", {{"path", file.path()}}) ==
                          R"({"error":"IO error: File too large"})";
    const bool kept = state(calls) == "/before.csv|dirty|n,text,|2000 rows|no view";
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

}  // namespace
}  // namespace rowlark
