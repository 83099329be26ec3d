// Opening what is not a regular file, through the real command runner in a process of
// its own: a pipe with no writer must not block it and a device that never ends must not
// fill its memory, so the process runs under a time limit and (outside the sanitizer
// builds, whose shadow memory needs the address space) a memory limit.

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/runner.h"

namespace rowlark {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLimitMemory = false;
#else
constexpr bool kLimitMemory = true;
#endif
#else
constexpr bool kLimitMemory = true;
#endif

// The path goes into the JSON text unescaped, so it must hold no quote or backslash for the
// request to parse.
std::string open_line(const std::string& path) {
  return R"({"cmd":"open_file_path","args":{"path":")" + path + R"("}})";
}

struct RunnerRun {
  int exit_status = -1;  // 124: killed by the time limit
  std::vector<std::string> replies;
};

// Requests go one per line into requests.jsonl in `folder`, and the runner reads them on standard
// input and writes its replies to replies.jsonl, which is read back line by line.
RunnerRun run_runner_process(const fs::path& folder, const std::vector<std::string>& requests) {
  const fs::path input = folder / "requests.jsonl";
  const fs::path output = folder / "replies.jsonl";
  {
    std::ofstream in(input, std::ios::binary);
    for (const auto& request : requests) in << request << '\n';
  }
  // ulimit -v counts KiB, so this caps the runner's address space at 4 GiB.
  std::string limits = kLimitMemory ? "ulimit -v 4194304; " : "";
  // timeout sends TERM after 30 s and KILL 5 s later, exiting 124 on expiry; exec "$0" makes the
  // runner (passed as $0) replace the shell, so the limits and signals reach it directly. The
  // single-quoted paths must hold no single quote.
  const std::string command = "timeout -k 5 30 sh -c '" + limits + "exec \"$0\"' " +
                              ROWLARK_RUNNER + " < '" + input.string() + "' > '" + output.string() +
                              "'";
  RunnerRun run;
  const int status = std::system(command.c_str());
  // A run ended by a signal reports -1, so only a normal exit can give 0.
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream out(output, std::ios::binary);
  // Replies are read even after a failed run, so the assertions below show how far the runner got.
  for (std::string line; std::getline(out, line);) run.replies.push_back(line);
  return run;
}

TEST(OpenSpecialFiles, AreRefusedAtOnceAndTheOpenDocumentStays) {
  testing::TempFile table("a\nkept\n");
  const fs::path folder = fs::path(table.path()).parent_path();
  const std::string pipe = (folder / "pipe.csv").string();
  // A FIFO that no process writes to: a plain blocking open for reading would wait forever.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

  // A real table is opened first so that the final fetch can show the refusals left it as the open
  // document.
  const RunnerRun run =
      run_runner_process(folder, {open_line(table.path()), open_line(pipe), open_line("/dev/zero"),
                                  open_line("/dev/urandom"), open_line(folder.string()),
                                  R"({"cmd":"fetch_rows","args":{"start":0,"count":5}})"});
  EXPECT_EQ(run.exit_status, 0) << "the runner was stopped by its time limit or crashed";
  ASSERT_EQ(run.replies.size(), 6u);
  // rfind from position 0 returning 0 is a prefix test.
  EXPECT_EQ(run.replies[0].rfind(R"({"ok":{"path":)", 0), 0u) << run.replies[0];
  // Replies 1 to 4 answer the pipe, /dev/zero, /dev/urandom and the folder, in that order.
  const std::vector<std::string> refusals(run.replies.begin() + 1, run.replies.begin() + 5);
  EXPECT_EQ(refusals, (std::vector<std::string>{R"({"error":"IO error: Not a regular file"})",
                                                R"({"error":"IO error: Not a regular file"})",
                                                R"({"error":"IO error: Not a regular file"})",
                                                R"({"error":"IO error: Is a directory"})"}));
  EXPECT_EQ(run.replies[5], R"({"ok":{"start":0,"rows":[["kept"]],"indices":[0]}})");
}

// Regression: saving onto a pipe waited for a reader for good, freezing the editor.
TEST(SaveSpecialFiles, AreRefusedAtOnceAndTheDocumentStaysDirty) {
  testing::TempFile table("a\nkept\n");
  const fs::path folder = fs::path(table.path()).parent_path();
  const std::string pipe = (folder / "pipe.csv").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  auto save_line = [](const std::string& path) {
    return R"({"cmd":"save_csv","args":{"path":")" + path + R"("}})";
  };
  // The edit makes the document dirty before the three refused saves.
  const RunnerRun run = run_runner_process(
      folder,
      {open_line(table.path()), R"({"cmd":"update_cell","args":{"row":0,"col":0,"value":"NEW"}})",
       save_line(pipe), save_line("/dev/null"), save_line(folder.string()),
       R"({"cmd":"fetch_rows","args":{"start":0,"count":5}})"});
  EXPECT_EQ(run.exit_status, 0) << "the runner was stopped by its time limit or crashed";
  ASSERT_EQ(run.replies.size(), 6u);
  // Replies 2 to 4 answer the pipe, /dev/null and the folder; reply 1 is the edit's and is not
  // checked.
  const std::vector<std::string> refusals(run.replies.begin() + 2, run.replies.begin() + 5);
  EXPECT_EQ(refusals, (std::vector<std::string>{R"({"error":"IO error: Not a regular file"})",
                                                R"({"error":"IO error: Not a regular file"})",
                                                R"({"error":"IO error: Is a directory"})"}));
  // The edit is still in the rows after every refused save.
  EXPECT_EQ(run.replies[5], R"({"ok":{"start":0,"rows":[["NEW"]],"indices":[0]}})");
  // The pipe must still be a FIFO, not replaced by a regular file renamed over it.
  struct stat status {};
  ASSERT_EQ(stat(pipe.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

}  // namespace
}  // namespace rowlark
