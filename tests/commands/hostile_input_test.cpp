// Input from outside, and shortages, that must neither end the process nor touch the open
// document: JSON nested without bound, memory that runs out, paths that hold a NUL byte,
// replies far larger than the file. The cases that would overflow the stack run in the
// real runner, so that a fault shows as its exit status.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands/open_fetch.h"
#include "csvfile/reader.h"
#include "json/json_depth.h"
#include "support/allocations.h"
#include "support/driver.h"
#include "support/runner.h"
#include "support/shell_output.h"

namespace rowlark {
namespace {

using commands::Json;
using testing::Driver;
using testing::run_lines;
using testing::TempFile;

const std::string kRefused = R"({"error":"Request nested too deeply"})";

// `depth` arrays, one inside the other: "[[[]]]" for 3.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string open_line(const std::string& path) {
  return R"({"cmd":"open_file_path","args":{"path":")" + path + R"("}})";
}
const std::string kFetch = R"({"cmd":"fetch_rows","args":{"start":0,"count":5}})";
const std::string kKept = R"({"ok":{"start":0,"rows":[["kept"]],"indices":[0]}})";

// Replies of the real runner to `lines`, with its exit status.
std::pair<std::vector<std::string>, int> run_binary(const std::vector<std::string>& lines) {
  std::string input;
  for (const auto& line : lines) input += line + "\n";
  TempFile requests(input, "requests.txt");
  const testing::ShellOutput run =
      testing::run_shell(std::string(ROWLARK_RUNNER) + " < " + requests.path());
  const std::string& output = run.text;
  std::vector<std::string> replies;
  for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos;
       start = end + 1) {
    replies.push_back(output.substr(start, end - start));
  }
  return {replies, run.status};
}

TEST(HostileInput, DeepNestingIsRefusedBeforeItIsBuilt) {
  TempFile file("a\nkept\n");
  // The request line itself is one level: "args" two, the value under "x" three.
  const size_t limit = json::kMaxJsonDepth;
  struct Case {
    const char* name;
    std::string line;
    bool refused;
  } cases[] = {
      {"args at the limit",
       R"({"cmd":"fetch_rows","args":{"x":)" + nested(limit - 2) + R"(,"start":0,"count":5}})",
       false},
      {"args one past it", R"({"cmd":"fetch_rows","args":{"x":)" + nested(limit - 1) + "}}", true},
      {"args 50,000 deep", R"({"cmd":"fetch_rows","args":{"x":)" + nested(50000) + "}}", true},
      {"objects 50,000 deep",
       R"({"cmd":"fetch_rows","args":)" +
           [] {
             std::string text;
             for (int i = 0; i < 50000; ++i) text += R"({"a":)";
             return text + "1" + std::string(50000, '}');
           }() +
           "}",
       true},
      {"a dialog answer 50,000 deep", R"({"dialog":"open","answer":)" + nested(50000) + "}", true},
      // Brackets inside strings are text, also after an escaped quote.
      {"brackets in a string",
       R"({"cmd":"fetch_rows","args":{"x":"\"[)" + std::string(50000, '[') +
           R"(","start":0,"count":5}})",
       false},
  };
  for (const Case& c : cases) {
    auto [replies, status] = run_binary({open_line(file.path()), c.line, kFetch});
    EXPECT_EQ(status, 0) << c.name;
    ASSERT_GE(replies.size(), 2u) << c.name;
    // The document opened first is still there, whatever the line did.
    EXPECT_EQ(replies.back(), kKept) << c.name;
    if (c.refused) {
      EXPECT_EQ(replies[1], kRefused) << c.name;
    } else {
      EXPECT_NE(replies[1], kRefused) << c.name;
    }
  }
}

// Every allocation a command makes is failed in turn: each time the command answers out
// of memory and leaves the document as it was, or answers in full with the document
// changed; never the one without the other, and the process goes on.
TEST(HostileInput, RunningOutOfMemoryAnswersAnErrorAndKeepsTheDocument) {
  TempFile before_file("a,b\nold,1\n");
  TempFile after_file("\xEF\xBB\xBFx,y,z\r\n\"q,1\",2\r\n3\r\n" + std::string(40, 'w') + "\r\n");
  const Json open_before = {{"path", before_file.path()}};
  const std::string out_of_memory = R"({"error":"IO error: Cannot allocate memory"})";
  struct Case {
    const char* command;
    Json args;
  } cases[] = {
      {"open_file_path", {{"path", after_file.path()}}},
      {"new_file", Json::object()},
      {"fetch_rows", {{"start", 0}, {"count", 10}}},
      {"describe_column", {{"col", 1}}},
  };
  for (const Case& c : cases) {
    Driver reference;
    reference.call("open_file_path", open_before);
    const std::string before = reference.state_with_file();
    const std::string full_reply = reference.call(c.command, c.args);
    const std::string after = reference.state_with_file();
    ASSERT_EQ(full_reply.rfind(R"({"ok":)", 0), 0u) << full_reply;
    size_t failures = 0;
    for (size_t n = 0;; ++n) {
      Driver driver;
      driver.call("open_file_path", open_before);
      bool failed = false;
      const std::string reply = driver.call_failing(c.command, c.args, n, failed);
      const std::string state = driver.state_with_file();
      if (!failed) {
        EXPECT_EQ(reply, full_reply) << c.command;
        EXPECT_EQ(state, after) << c.command;
        break;
      }
      ++failures;
      if (reply == full_reply) {
        EXPECT_EQ(state, after) << c.command << ", allocation " << n;
      } else {
        EXPECT_EQ(reply, out_of_memory) << c.command << ", allocation " << n;
        EXPECT_EQ(state, before) << c.command << ", allocation " << n;
      }
      // The engine still answers.
      EXPECT_EQ(driver.call(c.command, c.args), full_reply) << c.command << ", allocation " << n;
    }
    EXPECT_GT(failures, 0u) << c.command;
  }
}

// The system would open the file named by the text before the NUL and the document
// would carry the whole text.
TEST(HostileInput, APathHoldingANulIsRefused) {
  TempFile file("a\nkept\n");
  TempFile other("b\nother\n");
  const std::string refused = R"({"error":"IO error: The path contains a NUL character"})";
  for (const std::string& path : {other.path() + "\\u0000.txt", "\\u0000" + other.path()}) {
    auto replies = run_lines({open_line(file.path()), open_line(path), kFetch});
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[1], refused) << path;
    EXPECT_EQ(replies[2], kKept) << path;
  }
}

// A wide table's reply is written once at its size: no copies through JSON values and no
// growth that holds the text twice. (A line of a million commas once took 336 MB.)
TEST(HostileInput, AReplyCostsAboutItsOwnSize) {
  const std::string commas(100000, ',');
  auto loaded = csvfile::load_csv_bytes(commas + "\n" + commas + "\n");
  ASSERT_TRUE(loaded.ok());
  auto& table = loaded.value();
  std::string reply;
  testing::AllocationStats stats;
  {
    testing::AllocationCounter counter;
    reply = commands::serialize_open_result({"/d/wide.csv", "wide.csv", table.headers, table.rows});
    stats = counter.stats();
  }
  const Json parsed = Json::parse(reply);
  EXPECT_EQ(parsed["headers"].size(), 100001u);
  EXPECT_EQ(parsed["initial_rows"][0].size(), 100001u);
  EXPECT_LT(stats.count, 10u);
  // Sizes are those the heap gives: a block this large is mapped whole pages.
  EXPECT_LE(stats.peak_bytes, reply.size() + 4096);
}

}  // namespace
}  // namespace rowlark
