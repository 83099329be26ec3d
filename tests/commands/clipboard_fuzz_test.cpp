// Random texts and selections thrown at copy_range, cut_range and paste_range, with and
// without filters: rows keep their width, the view stays the filters' view, and undo
// and redo move exactly between the states before and after.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "history/history.h"
#include "model/filter.h"
#include "support/driver.h"

namespace rowlark {
namespace {

using commands::Json;
using testing::Driver;

// Pieces for cell and paste texts: tabs, quotes, CR, LF, commas and multi-byte UTF-8 that the
// format must quote or pass through. The empty piece makes shorter texts more likely.
const std::vector<std::string> kPieces = {"a",    "A",  "b",    " ", "\t",       "\"",
                                          "\r",   "\n", "\r\n", ",", "\xC3\xA9", "\xE4\xB8\xAD",
                                          "\"\"", ""};

// From 0 to max_pieces pieces, so an empty text is a possible outcome.
std::string random_text(std::mt19937_64& random, size_t max_pieces) {
  std::string text;
  for (size_t i = random() % (max_pieces + 1); i > 0; --i)
    text += kPieces[random() % kPieces.size()];
  return text;
}

// One index in 16 is the largest value; the rest fall in [0, size + 3), so bounds up to three past
// the end are drawn as well.
uint64_t random_index(std::mt19937_64& random, size_t size) {
  if (random() % 16 == 0) return UINT64_MAX;
  return random() % (size + 3);
}

// Empty when the document keeps every rule; else what is wrong.
std::string check_document(const model::CsvDocument& document) {
  for (size_t row = 0; row < document.rows.size(); ++row) {
    if (document.rows.cell_count(row) != document.width()) {
      return "row " + std::to_string(row) + " has " +
             std::to_string(document.rows.cell_count(row)) + " cells";
    }
  }
  if (document.filters.empty()) return document.view ? "a view without filters" : "";
  if (!document.view) return "filters without a view";
  std::vector<size_t> expected;
  for (size_t row = 0; row < document.rows.size(); ++row) {
    if (model::row_passes_filters(document, row)) expected.push_back(row);
  }
  return *document.view == expected ? "" : "the view is not the filters' view";
}

TEST(ClipboardFuzz, RandomRangesKeepTheDocumentSoundAndUndoable) {
  std::mt19937_64 random(424242);
  for (int round = 0; round < 300; ++round) {
    const size_t width = 1 + random() % 4;
    std::vector<std::vector<std::string>> cells(1 + random() % 8, std::vector<std::string>(width));
    for (auto& row : cells) {
      for (auto& cell : row) cell = random_text(random, 2);
    }
    Driver driver(std::vector<std::string>(width, "h"), cells);
    // Odd rounds set filters directly and refresh the view, so each command must keep that view
    // current as it changes cells.
    const bool filtered = round % 2 == 1;
    if (filtered) {
      model::CsvDocument& document = driver.document();
      document.filters.push_back({random() % width, model::FilterOp::Contains, "a"});
      if (random() % 2)
        document.filters.push_back({random() % width, model::FilterOp::NotEmpty, ""});
      model::refresh_view(document);
    }
    SCOPED_TRACE("round " + std::to_string(round));
    std::string clipboard;
    for (int step = 0; step < 12; ++step) {
      // Bounds are drawn against the view's length, the rows the commands address.
      const size_t rows = driver.document().view_length();
      const uint64_t r0 = random_index(random, rows), r1 = random_index(random, rows);
      const uint64_t c0 = random_index(random, width), c1 = random_index(random, width);
      const Json range = {{"startRow", r0}, {"endRow", r1}, {"startCol", c0}, {"endCol", c1}};
      const std::string before = driver.state();
      std::string reply;
      bool changed = false;
      switch (random() % 3) {
        case 0:
          reply = driver.call("copy_range", range);
          ASSERT_EQ(reply.rfind(R"({"ok":)", 0), 0u) << reply;
          clipboard = Json::parse(reply)["ok"].get<std::string>();
          break;
        case 1: {
          reply = driver.call("cut_range", range);
          ASSERT_EQ(reply.rfind(R"({"ok":)", 0), 0u) << reply;
          const Json result = Json::parse(reply)["ok"];
          changed = result["cut"];
          clipboard = result["tsv"];
          break;
        }
        default: {
          // Half the pastes reuse the last copied or cut text, so round trips occur; the others
          // paste random text of up to 8 pieces.
          const std::string text = random() % 2 ? clipboard : random_text(random, 8);
          reply = driver.call("paste_range", {{"selStartRow", r0},
                                              {"selEndRow", r1},
                                              {"selStartCol", c0},
                                              {"selEndCol", c1},
                                              {"text", text}});
          ASSERT_EQ(reply.rfind(R"({"ok":)", 0), 0u) << reply;
          const Json result = Json::parse(reply)["ok"];
          changed = result["pasted"];
          // count is positive exactly when something was pasted; an unchanged paste echoes the
          // start bounds as sent, even the largest index.
          EXPECT_EQ(result["count"] > 0, changed);
          if (!changed) {
            EXPECT_EQ(result["start_row"], r0);
            EXPECT_EQ(result["start_col"], c0);
          }
        }
      }
      SCOPED_TRACE(before + " -> " + reply);
      const std::string after = driver.state();
      ASSERT_EQ(check_document(driver.document()), "");
      if (!changed) {
        ASSERT_EQ(after, before);
        continue;
      }
      {
        model::CsvDocument& document = driver.document();
        ASSERT_TRUE(history::undo(document));
        ASSERT_EQ(check_document(document), "");
      }
      // Undo leaves the edit on the redo stack and the document dirty; the rest is as it
      // was before. The state ends in " clean undo=N redo=M" or " dirty undo=N redo=M".
      const size_t flags = before.rfind(" undo=") - std::string(" dirty").size();
      // flags is where " dirty" or " clean" begins (both are six characters). Example: "... clean
      // undo=3 redo=0" gives undo_before 3.
      const size_t undo_before =
          std::stoul(before.substr(flags + std::string(" dirty undo=").size()));
      // The undo count returns to its earlier value, and the test requires redo=1 whatever redo
      // was before the command.
      ASSERT_EQ(driver.state(),
                before.substr(0, flags) + " dirty undo=" + std::to_string(undo_before) + " redo=1");
      ASSERT_TRUE(history::redo(driver.document()));
      // Redo must land on exactly the state the command produced.
      ASSERT_EQ(driver.state(), after);
    }
  }
}

}  // namespace
}  // namespace rowlark
