// Running out of memory in the commands that change cells or the row order in bulk:
// every allocation is failed in turn. Each time the command answers in full with the
// document changed, or answers the error; then the document is as it was, or (when only
// writing the reply ran out) changed in full with the change recorded, so that undo
// gives back exactly what was there. Never half a change, never one without its edit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/history.h"
#include "support/allocations.h"
#include "support/driver.h"

namespace rowlark {
namespace {

using commands::Json;
using testing::Driver;

Driver table() {
  return Driver({"n", "text"}, {{"3", "cat"}, {"1", "dog"}, {"2", "Cat"}, {"10", ""}});
}

TEST(TableCommandsMemory, RunningOutLeavesTheDocumentAsItWas) {
  struct Case {
    const char* command;
    Json args;
  } cases[] = {
      {"sort_column", {{"col", 0}, {"ascending", true}}},
      {"sort_column", {{"col", 1}, {"ascending", false}}},
      {"replace_all", {{"find", "cat"}, {"replace", "fox"}, {"caseSensitive", false}}},
      {"replace_one",
       {{"row", 1}, {"col", 1}, {"find", "o"}, {"replace", "0"}, {"caseSensitive", true}}},
      {"cut_range", {{"startRow", 0}, {"endRow", 1}, {"startCol", 0}, {"endCol", 1}}},
      {"paste_range",
       {{"selStartRow", 2},
        {"selEndRow", 2},
        {"selStartCol", 0},
        {"selEndCol", 0},
        {"text", "a\tb\nc\td\ne\nf"}}},
      {"paste_range",
       {{"selStartRow", 0}, {"selEndRow", 3}, {"selStartCol", 0}, {"selEndCol", 1}, {"text", "x"}}},
      {"copy_range", {{"startRow", 0}, {"endRow", 3}, {"startCol", 0}, {"endCol", 1}}},
      {"search_csv", {{"query", "a"}, {"caseSensitive", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    Driver reference = table();
    const std::string before = reference.state();
    const std::string reference_rows = reference.table();
    const std::string full_reply = reference.call(c.command, c.args);
    const std::string after = reference.state();
    ASSERT_EQ(full_reply.rfind(R"({"ok":)", 0), 0u) << full_reply;
    size_t failures = 0;
    for (size_t n = 0;; ++n) {
      Driver driver = table();
      bool failed = false;
      const std::string reply = driver.call_failing(c.command, c.args, n, failed);
      if (!failed) {
        EXPECT_EQ(reply, full_reply);
        EXPECT_EQ(driver.state(), after);
        break;
      }
      ++failures;
      if (reply == full_reply) {
        EXPECT_EQ(driver.state(), after) << "allocation " << n;
      } else {
        ASSERT_EQ(reply, R"({"error":"IO error: Cannot allocate memory"})") << "allocation " << n;
        const std::string state = driver.state();
        if (state != before) {
          ASSERT_EQ(state, after) << "allocation " << n;
          ASSERT_TRUE(history::undo(driver.document()));
          ASSERT_EQ(driver.table(), reference_rows) << "allocation " << n;
          continue;
        }
      }
      // Nothing is left half done: the command then runs as it would have.
      ASSERT_EQ(driver.call(c.command, c.args), full_reply) << "allocation " << n;
    }
    EXPECT_GT(failures, 0u);
  }
}

}  // namespace
}  // namespace rowlark
