/*
 * Tests the line-based command runner and its queued dialogs. `run_lines` feeds request lines and
 * collects the reply lines. Each line holding "cmd" gets one reply, while "dialog" lines only
 * queue an answer for a later dialog. `QueuedDialogs::queue` returns true when it refuses an
 * answer. Each `pick_file`, `save_file` or `ask` uses up the queued answer of its kind and records
 * what it showed. `take_shown` hands over that record and empties it.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "support/runner.h"

namespace rowlark {
namespace {

using commands::FileChoice;
using commands::Json;
using testing::run_lines;

// The empty line, a JSON array and an object with no "cmd" string each get an error line of their
// own, so the reply count always equals the line count.
TEST(CommandRunner, AnswersEveryLineInOrder) {
  auto replies = run_lines({"not json", "[1,2]", R"({"args":{}})",
                            R"({"cmd":"new_file","args":null})", R"({"cmd":"nope"})", ""});
  ASSERT_EQ(replies.size(), 6u);
  EXPECT_EQ(replies[0], R"({"error":"request is not a JSON object"})");
  EXPECT_EQ(replies[1], R"({"error":"request is not a JSON object"})");
  EXPECT_EQ(replies[2], R"({"error":"request has no \"cmd\" string"})");
  // An "args" of null is still accepted: `new_file` answers with an "ok" prefix.
  EXPECT_EQ(replies[3].rfind(R"({"ok":)", 0), 0u);
  EXPECT_EQ(replies[4], R"({"error":"Command nope not found"})");
  EXPECT_EQ(replies[5], R"({"error":"request is not a JSON object"})");
}

TEST(CommandRunner, DialogAnswerLinesGetNoReply) {
  auto replies = run_lines(
      {R"({"dialog":"open","answer":{"path":"/tmp/x.csv"}})", R"({"dialog":"save","answer":null})",
       R"({"dialog":"message","answer":true})", R"({"dialog":"open","answer":{"path_hex":"zz"}})",
       R"({"dialog":"message","answer":"yes"})", R"({"dialog":"print"})", R"({"cmd":"nope"})"});
  // Dialog lines with answers that `queue` refuses, such as a non-hex "path_hex", a string message
  // answer or a "print" kind with no answer, still get no reply; only the command line answers.
  EXPECT_EQ(replies, std::vector<std::string>{R"({"error":"Command nope not found"})"});
}

TEST(QueuedDialogs, RefusesAnswersItCannotUse) {
  tools::QueuedDialogs dialogs;
  // A true result marks a refused answer; the accepted answers in the next test return false.
  EXPECT_TRUE(dialogs.queue("open", Json{{"path_hex", "zz"}}));
  EXPECT_TRUE(dialogs.queue("save", Json{{"file", "x"}}));
  EXPECT_TRUE(dialogs.queue("message", "yes"));
  EXPECT_TRUE(dialogs.queue("print", nullptr));
}

TEST(QueuedDialogs, AnswersByKindAndRecordsWhatWasShown) {
  tools::QueuedDialogs dialogs;
  ASSERT_FALSE(dialogs.queue("open", Json{{"path_hex", "2f74ff"}}));
  ASSERT_FALSE(dialogs.queue("save", Json{{"url", "file:///tmp/a%20b.csv"}}));
  ASSERT_FALSE(dialogs.queue("message", true));

  auto picked =
      dialogs.pick_file({{"CSV files", {"csv", "tsv", "txt"}}, {"All files", {"*"}}}, "/data/t");
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->kind, FileChoice::Kind::Path);
  EXPECT_EQ(picked->value, "/t\xFF");
  // With no open answer left, the dialog counts as dismissed but is still recorded, with its empty
  // folder left out.
  EXPECT_FALSE(dialogs.pick_file({}, ""));  // nothing queued: dismissed
  auto saved = dialogs.save_file({"CSV files", {"csv"}}, "export.csv", "/data/\xFF");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->kind, FileChoice::Kind::Url);
  EXPECT_TRUE(dialogs.ask("Unsaved changes", "Discard?", "Discard", "Cancel"));
  EXPECT_FALSE(dialogs.ask("t", "x", "a", "b"));  // nothing queued: declined

  // Open dialogs record their folder as a plain path, save dialogs as a file URL, with the byte FF
  // escaped as %FF.
  EXPECT_EQ(
      dialogs.take_shown().dump(),
      R"([{"kind":"open","filters":[["CSV files",["csv","tsv","txt"]],["All files",["*"]]],)"
      R"("folder":"/data/t"},)"
      R"({"kind":"open","filters":[]},)"
      R"({"kind":"save","filters":[["CSV files",["csv"]]],"default_name":"export.csv",)"
      R"("folder":"file:///data/%FF"},)"
      R"({"kind":"message","title":"Unsaved changes","text":"Discard?","buttons":["Discard","Cancel"]},)"
      R"({"kind":"message","title":"t","text":"x","buttons":["a","b"]}])");
  // The second call returns an empty array because `take_shown` clears the record.
  EXPECT_EQ(dialogs.take_shown().dump(), "[]");
}

TEST(CommandRunner, RunsAsTheRealBinary) {
  std::string command = std::string("printf '%s\\n' '{\"cmd\":\"new_file\"}' | ") + ROWLARK_RUNNER;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[512] = {};
  ASSERT_NE(fgets(buffer, sizeof buffer, pipe), nullptr);
  // A status of 0 means the binary exited normally after its input ended.
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(std::string(buffer).rfind(R"({"ok":{"path":"","file_name":"")", 0), 0u) << buffer;
}

}  // namespace
}  // namespace rowlark
