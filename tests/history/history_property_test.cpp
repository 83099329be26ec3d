// Random sequences of edits, undos and redos against a plain model: the table as a vector
// of rows, and the history as whole copies of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "commands/edit_commands.h"
#include "history/history.h"
#include "model/cell_writes.h"
#include "model/filter.h"
#include "support/driver.h"
#include "text/text.h"

namespace rowlark {
namespace {

using commands::Json;
using testing::Driver;

struct Table {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  bool operator==(const Table&) const = default;
};

// The alphabet below has no commas, so the one line is the whole table.
std::string print(const Table& table) { return testing::table_text(table.headers, table.rows); }

struct ModelFilter {
  size_t column;
  bool equals;  // else "contains"
  std::string value;
};

// Lowers only the bytes A to Z and leaves every other byte as it is, so multi-byte sequences pass
// through unchanged and "Ab" becomes "ab".
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The model's own filter test; the alphabet below has no letters whose bytes could match
// inside another character, so plain finding is the same as finding on boundaries.
bool model_passes(const Table& table, size_t row, const std::vector<ModelFilter>& filters) {
  // A row must pass every filter, so an empty filter list lets every row through.
  for (const ModelFilter& filter : filters) {
    // A filter column past the end of the row reads as an empty cell; change_filters can pick
    // columns one or two past the last, so this case does arise.
    const std::string cell =
        filter.column < table.rows[row].size() ? ascii_lower(table.rows[row][filter.column]) : "";
    const std::string value = ascii_lower(filter.value);
    // An "equals" filter compares whole lowered strings, so "equals" with an empty value matches
    // only empty cells; a "contains" filter with an empty value matches nothing.
    const bool passes =
        filter.equals ? cell == value : !value.empty() && cell.find(value) != std::string::npos;
    if (!passes) return false;
  }
  return true;
}

// A small xorshift generator that makes every walk repeatable from its seed alone, so a failing
// seed can be run again step for step.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  size_t below(size_t bound) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    // The state changes even when bound is zero; below(0) returns 0. For example, below(4) returns
    // a value from 0 to 3.
    return bound ? static_cast<size_t>(state_ % bound) : 0;
  }
  // True with the given chance in percent; chance(30) holds when below(100) yields 0 to 29.
  bool chance(size_t percent) { return below(100) < percent; }

 private:
  uint64_t state_;
};

// Cell values for edits and for the opened file: the empty string, mixed case, a space and
// multi-byte sequences, none with a comma or quote, so a CSV line needs no quoting.
const std::vector<std::string> kTexts = {"",    "a",        "B",        "ab",           "Ab",
                                         "x y", "\xC3\xA9", "\xCE\xA3", "\xE4\xB8\xAD", "zz"};

// Builds the text for one history edit in the failure log; anything that is not a sort, a replace
// or a cell change is read as a Batch.
std::string describe(const model::Edit& edit) {
  std::string out;
  if (auto* sort = std::get_if<model::SortRows>(&edit)) {
    out = "sort";
    for (size_t k : sort->order) out += " " + std::to_string(k);
  } else if (auto* replace = std::get_if<model::ReplaceAll>(&edit)) {
    out = "replace " + replace->query + " by " + replace->replacement + " in " +
          std::to_string(replace->count) + " cells";
  } else if (auto* cells = std::get_if<model::CellsChanged>(&edit)) {
    out = "cells";
    for (const auto& change : cells->changes) {
      out += " (" + std::to_string(change.row) + "," + std::to_string(change.col) + " " +
             change.old_value + ">" + change.new_value + ")";
    }
  } else {
    out = "batch of " + std::to_string(std::get<model::Batch>(edit).edits.size());
  }
  return out;
}

// Drives one session and the model side by side and checks them after every step.
class Walk {
 public:
  // Builds the expected table and its CSV text together. Width is 1 to 4 and height is 1 to 5;
  // when below(4) yields 2, the headers are h0, h1, h2 and the first line is "h0,h1,h2".
  explicit Walk(uint64_t seed) : random_(seed) {
    const size_t width = 1 + random_.below(4);
    const size_t height = 1 + random_.below(5);
    std::string csv;
    for (size_t c = 0; c < width; ++c) {
      opened_.headers.push_back("h" + std::to_string(c));
      csv += (c ? "," : "") + opened_.headers.back();
    }
    csv += "\n";
    for (size_t r = 0; r < height; ++r) {
      std::vector<std::string> row;
      for (size_t c = 0; c < width; ++c) {
        // The first cell is never empty: a blank line would not be a row.
        row.push_back(c == 0 ? "r" + std::to_string(r) : pick());
        csv += (c ? "," : "") + row.back();
      }
      opened_.rows.push_back(row);
      csv += "\n";
    }
    session_.open(csv);
    current_ = opened_;
  }

  const Table& opened() const { return opened_; }
  const Table& current() const { return current_; }
  size_t recorded() const { return recorded_; }

  // Of 20 outcomes, 0 to 2 undo (15%), 3 and 4 redo (10%), 5 changes filters (5%), 6 to 14 run a
  // command (45%) and 15 to 19 record a history edit directly (25%).
  void step() {
    const size_t kind = random_.below(20);
    if (kind < 3) return undo();
    if (kind < 5) return redo();
    if (kind == 5) return change_filters();
    if (kind < 15) return command();
    return history_edit();
  }

  // Undoes / redoes until there is nothing left; the model follows.
  void undo_all() {
    while (!model_undo_.empty()) undo();
    // Once the model stack is empty, the session must refuse too, which shows both stacks ran out
    // together.
    EXPECT_EQ(session_.call("undo"), R"({"error":"Nothing to undo"})");
  }
  void redo_all() {
    while (!model_redo_.empty()) redo();
    EXPECT_EQ(session_.call("redo"), R"({"error":"Nothing to redo"})");
  }

  // Compares the whole session with the model: table text, filter count, whether a view exists and
  // which rows it holds, both stack depths, and the dirty flag. The log holds every step so far,
  // so a failure message shows the full path to it.
  void check(const std::string& step) {
    log_ += step + "\n";
    const std::string& what = log_;  // every step so far, for the failure message
    model::CsvDocument& document = session_.document();
    ASSERT_EQ(testing::table_text(document), print(current_)) << what;
    ASSERT_EQ(document.filters.size(), filters_.size()) << what;
    // A view exists exactly when at least one filter is set.
    ASSERT_EQ(document.view.has_value(), !filters_.empty()) << what;
    if (document.view) {
      std::vector<size_t> expected;
      for (size_t row = 0; row < current_.rows.size(); ++row) {
        if (model_passes(current_, row, filters_)) expected.push_back(row);
      }
      ASSERT_EQ(*document.view, expected) << what;
    }
    ASSERT_EQ(document.undo_stack.size(), model_undo_.size()) << what;
    ASSERT_EQ(document.redo_stack.size(), model_redo_.size()) << what;
    // Dirtiness is checked only once something has been recorded; undoing back to the opened table
    // is not required to clear it.
    if (recorded_ > 0) {
      ASSERT_TRUE(document.dirty) << what;
    }
  }

 private:
  std::string pick() { return kTexts[random_.below(kTexts.size())]; }
  size_t width() const { return current_.headers.size(); }
  size_t height() const { return current_.rows.size(); }
  // An index that is sometimes one or two past the end.
  size_t index_below(size_t bound) { return random_.below(bound + 2); }

  // Mirrors the history's limit: once the undo stack passes kMaxUndo, its oldest table is dropped.
  // Any new edit empties redo. recorded_ counts every edit, including those dropped later.
  void record(const Table& before) {
    model_undo_.push_back(before);
    if (model_undo_.size() > history::kMaxUndo) model_undo_.erase(model_undo_.begin());
    model_redo_.clear();
    ++recorded_;
  }

  void undo() { step("undo", model_undo_, model_redo_, R"({"error":"Nothing to undo"})"); }
  void redo() { step("redo", model_redo_, model_undo_, R"({"error":"Nothing to redo"})"); }

  // One undo or redo: the model moves its current table from one stack to the other.
  void step(const char* command, std::vector<Table>& from, std::vector<Table>& to,
            const char* nothing) {
    // The command is sent even when the model stack is empty, so that the session's refusal is
    // checked as well.
    const std::string reply = session_.call(command);
    if (from.empty()) {
      ASSERT_EQ(reply, nothing);
      return;
    }
    // rfind(prefix, 0) == 0 is a starts-with test on the reply.
    ASSERT_EQ(reply.rfind("{\"ok\"", 0), 0u) << reply;
    // The current table moves onto the other stack, and the top of the source stack becomes
    // current.
    to.push_back(current_);
    current_ = from.back();
    from.pop_back();
    check(command);
  }

  // Clears all filters 30% of the time; otherwise it sets a one-letter filter on a column that may
  // lie past the last one.
  void change_filters() {
    if (random_.chance(30)) {
      session_.call("clear_all_filters");
      filters_.clear();
    } else {
      const ModelFilter filter{index_below(width()), random_.chance(50),
                               std::string(1, "abxyz"[random_.below(5)])};
      // The reply is not checked here. The model keeps the filter even for a column past the end,
      // and check then requires the document to have the same number of filters and the same view.
      session_.call("set_filter", Json{{"column", filter.column},
                                       {"op", filter.equals ? "equals" : "contains"},
                                       {"value", filter.value}});
      // Setting a filter on a column replaces that column's earlier filter instead of adding a
      // second one.
      std::erase_if(filters_, [&](const ModelFilter& f) { return f.column == filter.column; });
      filters_.push_back(filter);
    }
    check("filters");
  }

  // Picks one of eight commands with arguments that may be out of range. It applies the expected
  // effect to current_ and records an undo step only when the table really changed.
  void command() {
    const Table before = current_;
    Table& t = current_;
    bool changed = false;
    bool refused = false;  // duplicate_row names its own error
    std::string name;
    Json args = Json::object();
    switch (random_.below(8)) {
      case 0: {
        const size_t row = index_below(height()), col = index_below(width());
        const std::string value = pick();
        name = "update_cell";
        args = {{"row", row}, {"col", col}, {"value", value}};
        // An update out of range, or one that writes the same value, still expects an "ok" reply
        // but records nothing.
        if (row < height() && col < width() && t.rows[row][col] != value) {
          t.rows[row][col] = value;
          changed = true;
        }
        break;
      }
      case 1: {
        const size_t col = index_below(width());
        // 30% of the time the current header is written back, which exercises an update that
        // changes nothing.
        const std::string value = random_.chance(30) && col < width() ? t.headers[col] : pick();
        name = "update_header";
        args = {{"col", col}, {"value", value}};
        if (col < width() && t.headers[col] != value) {
          t.headers[col] = value;
          changed = true;
        }
        break;
      }
      case 2:
        name = "add_row";
        t.rows.emplace_back(width());
        changed = true;
        break;
      case 3: {
        const size_t row = index_below(height());
        name = "delete_row";
        args = {{"row", row}};
        // The last remaining row is never deleted, so with one row the request is accepted but
        // changes nothing.
        if (height() > 1 && row < height()) {
          t.rows.erase(t.rows.begin() + static_cast<ptrdiff_t>(row));
          changed = true;
        }
        break;
      }
      case 4: {
        // The row may be one past the end, and only then is the request refused, with an error
        // starting "Row out of bounds".
        const size_t row = random_.below(height() + 1);
        name = "duplicate_row";
        args = {{"row", row}};
        if (row < height()) {
          // The copy goes right after its source: with rows r0 and r1, duplicating row 0 gives r0,
          // r0, r1.
          t.rows.insert(t.rows.begin() + static_cast<ptrdiff_t>(row) + 1, t.rows[row]);
          changed = true;
        } else {
          refused = true;
        }
        break;
      }
      case 5:
        name = "add_column";
        t.headers.push_back(commands::column_letter_name(width() + 1));
        for (auto& row : t.rows) row.emplace_back();
        changed = true;
        break;
      case 6: {
        const size_t col = index_below(width());
        name = "delete_column";
        args = {{"col", col}};
        // The last column is never deleted. The model drops all filters because column indices
        // shift.
        if (width() > 1 && col < width()) {
          t.headers.erase(t.headers.begin() + static_cast<ptrdiff_t>(col));
          for (auto& row : t.rows) row.erase(row.begin() + static_cast<ptrdiff_t>(col));
          changed = true;
          filters_.clear();
        }
        break;
      }
      default: {
        const size_t from = index_below(width()), to = index_below(width());
        name = "reorder_column";
        args = {{"from", from}, {"to", to}};
        if (from < width() && to < width() && from != to) {
          // Erases, then inserts into the shortened vector at index to: moving 0 to 2 in [a,b,c]
          // gives [b,c,a].
          auto move = [&](std::vector<std::string>& cells) {
            std::string moved = std::move(cells[from]);
            cells.erase(cells.begin() + static_cast<ptrdiff_t>(from));
            cells.insert(cells.begin() + static_cast<ptrdiff_t>(to), std::move(moved));
          };
          move(t.headers);
          for (auto& row : t.rows) move(row);
          changed = true;
          filters_.clear();
        }
      }
    }
    const std::string reply = session_.call(name, args);
    // Only the start of the reply is checked, since the rest of it is not modelled.
    ASSERT_EQ(reply.rfind(refused ? R"({"error":"Row out of bounds")" : "{\"ok\"", 0), 0u)
        << name << " " << args.dump() << " " << reply;
    if (changed) record(before);
    check(name + " " + args.dump());
  }

  // The edits that sorting, replacing and the clipboard record, made through the history
  // as those commands make them.
  void history_edit() {
    // Builds an edit by hand, applies it to the model, then applies and records it on the document
    // the way sorting, replacing and the clipboard do.
    const Table before = current_;
    Table& t = current_;
    model::Edit edit = model::CellsChanged{};
    switch (random_.below(4)) {
      case 0: {
        std::vector<size_t> order(height());
        std::iota(order.begin(), order.end(), 0);
        // A Fisher–Yates shuffle; order[k] is the old index of the row that ends up at position k.
        for (size_t k = order.size(); k > 1; --k) std::swap(order[k - 1], order[random_.below(k)]);
        std::vector<std::vector<std::string>> sorted;
        for (size_t k : order) sorted.push_back(t.rows[k]);
        t.rows = sorted;
        edit = model::SortRows{order};
        break;
      }
      case 1: {
        const std::string query(1, "abB"[random_.below(3)]);
        const std::string replacement = pick();
        const bool case_sensitive = random_.chance(50);
        size_t count = 0;
        for (size_t row = 0; row < height(); ++row) {
          for (size_t col = 0; col < width(); ++col) {
            std::string& cell = t.rows[row][col];
            if (auto replaced = text::replace_text(cell, query, replacement, case_sensitive)) {
              cell = *replaced;
              ++count;
            }
          }
        }
        // The document's rows are still unchanged at this point, so its count must equal the
        // number of cells the model changed.
        model::ReplaceAll replace = model::prepare_replace_all(session_.document().rows, query,
                                                               replacement, case_sensitive);
        // When the query equals the replacement, the model expects a count of zero.
        if (query == replacement) count = 0;
        ASSERT_EQ(replace.count, count);
        // Nothing was replaced, so the table is restored and no edit is recorded.
        if (count == 0) {
          t = before;
          return;
        }
        edit = std::move(replace);
        break;
      }
      case 2: {
        // Cut and paste change each cell of their range once.
        model::CellsChanged cells;
        for (size_t n = 1 + random_.below(3); n > 0; --n) {
          const size_t row = random_.below(height()), col = random_.below(width());
          // Positions already chosen are skipped, so each cell changes at most once and fewer than
          // n changes may result. A new value may equal the old one.
          if (std::any_of(cells.changes.begin(), cells.changes.end(),
                          [&](const auto& c) { return c.row == row && c.col == col; })) {
            continue;
          }
          cells.changes.push_back({row, col, t.rows[row][col], pick()});
          t.rows[row][col] = cells.changes.back().new_value;
        }
        edit = std::move(cells);
        break;
      }
      default: {
        // A paste past the last row: rows appended, then cells changed in them.
        model::Batch batch;
        model::CellsChanged cells;
        for (size_t n = 1 + random_.below(2); n > 0; --n) {
          // Each appended row is inserted at the current height, which is the end. Its first cell
          // then changes; with height 2, that is InsertRow at 2 followed by (2,0,""→x).
          batch.edits.push_back(model::InsertRow{std::vector<std::string>(width()), height()});
          t.rows.emplace_back(width());
          cells.changes.push_back({height() - 1, 0, "", pick()});
          t.rows.back()[0] = cells.changes.back().new_value;
        }
        batch.edits.push_back(std::move(cells));
        edit = std::move(batch);
      }
    }
    model::CsvDocument& document = session_.document();
    // The description is taken first because record_edit takes the edit by move.
    const std::string description = describe(edit);
    history::apply_edit(document, edit);
    history::record_edit(document, std::move(edit));
    document.dirty = true;
    // The view is refreshed only when the document is filtered, so that check sees current rows.
    model::refresh_view_if_filtered(document);
    record(before);
    check("history edit " + description);
  }

  Driver session_;
  Random random_;
  Table opened_;
  Table current_;
  std::vector<Table> model_undo_;
  std::vector<Table> model_redo_;
  std::vector<ModelFilter> filters_;
  size_t recorded_ = 0;
  std::string log_;
};

TEST(HistoryProperty, UndoOfEverythingGivesTheOpenedDocumentAndRedoTheFinalOne) {
  // Runs 300 seeds; every third seed takes 400 steps and the others take 40.
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Walk run(seed);
    // Short runs stay within the history's limit, so undoing everything reaches the
    // opened document; long ones go past it and reach the oldest state kept.
    const size_t steps = seed % 3 == 0 ? 400 : 40;
    // An ASSERT inside a helper only leaves that helper, so the loop stops as soon as a fatal
    // failure exists.
    for (size_t i = 0; i < steps && !::testing::Test::HasFatalFailure(); ++i) run.step();
    if (::testing::Test::HasFatalFailure()) return;
    // Edits left undone at the end belong to the final document too.
    run.redo_all();
    const Table final_table = run.current();
    run.undo_all();
    // Undoing reaches the opened table only if no step was ever dropped at the limit.
    if (run.recorded() <= history::kMaxUndo) {
      EXPECT_EQ(print(run.current()), print(run.opened()));
    }
    run.redo_all();
    EXPECT_EQ(print(run.current()), print(final_table));
    // The test stops at the first failing seed so its log is not buried under later seeds.
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace rowlark
