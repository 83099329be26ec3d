// Input from outside that must neither end the process nor touch the open document: JSON
// nested without bound. The cases that would overflow the stack run in the real runner, so
// that a fault shows as its exit status.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/json_depth.h"
#include "support/runner.h"

namespace rowlark {
namespace {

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
  FILE* pipe = popen((std::string(ROWLARK_RUNNER) + " < " + requests.path()).c_str(), "r");
  std::string output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  std::vector<std::string> replies;
  for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos;
       start = end + 1) {
    replies.push_back(output.substr(start, end - start));
  }
  return {replies, status};
}

TEST(HostileInput, DeepNestingIsRefusedBeforeItIsBuilt) {
  TempFile file("a\nkept\n");
  // The request line itself is one level: "args" two, the value under "x" three.
  const size_t limit = shell::kMaxJsonDepth;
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

}  // namespace
}  // namespace rowlark
