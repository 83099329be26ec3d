#include "model/cell_writes.h"

#include <algorithm>
#include <new>

#include "model/cell_search.h"
#include "rows/prefetch.h"
#include "text/text.h"
#include "util/parallel.h"

namespace rowlark::model {
namespace {

// Changed rows below which the new records are made on the calling thread: a record takes
// a fraction of a microsecond, a thread tens of them to start.
constexpr size_t kMinRowsPerPiece = size_t{1} << 12;

}  // namespace

PreparedCells::PreparedCells(rows::RowStore& rows, std::span<const CellWrite> writes,
                             size_t appended, size_t width)
    : rows_(rows) {
  // Room for the appended rows, so that commit cannot fail; it grows as appending one
  // row at a time would, so that pasting row after row stays cheap.
  const size_t needed = rows_.size() + appended;
  if (appended > 0 && rows_.handles().capacity() < needed) {
    rows_.reserve(std::max(needed, 2 * rows_.handles().capacity()));
  }
  try {
    appended_.reserve(appended);
    const size_t existing = rows_.size();
    // Where each changed row's writes begin: the rows are then made on all cores (a
    // replace over a large table changes hundreds of thousands), each into its own slot.
    std::vector<size_t> firsts;
    size_t i = 0;
    for (; i < writes.size() && writes[i].row < existing; ++i) {
      if (firsts.empty() || writes[i].row != writes[firsts.back()].row) firsts.push_back(i);
    }
    const size_t changed_writes = i;
    changed_.resize(firsts.size());
    const size_t pieces = util::worthwhile_threads(firsts.size(), kMinRowsPerPiece);
    auto row_at = [&](size_t k) { return writes[firsts[k]].row; };
    util::run_ranges({firsts.size(), pieces}, [&](size_t, size_t begin, size_t end) {
      std::vector<std::string_view> cells;
      for (size_t k = begin; k < end; ++k) {
        // After a sort the changed rows lie anywhere: each one's record and texts are asked
        // for ahead.
        rows::prefetch_row_text_ahead(
            rows_, row_at, [](size_t) { return 0; }, k, end);
        const size_t last = k + 1 < firsts.size() ? firsts[k + 1] : changed_writes;
        const size_t row = writes[firsts[k]].row;
        const rows::RowHandle old_record = rows_.handle(row);
        const size_t count = rows_.cell_count(old_record);
        cells.clear();
        for (size_t col = 0; col < count; ++col) {
          cells.push_back(rows::RowStore::cell(old_record, col));
        }
        for (size_t w = firsts[k]; w < last; ++w) cells[writes[w].col] = writes[w].text;
        changed_[k] = {row, rows_.make_row(std::span<const std::string_view>(cells))};
      }
    });
    std::vector<std::string_view> cells;
    for (size_t k = 0; k < appended; ++k) {
      cells.assign(width, std::string_view());
      for (; i < writes.size() && writes[i].row == existing + k; ++i) {
        cells[writes[i].col] = writes[i].text;
      }
      appended_.push_back(rows_.make_row(std::span<const std::string_view>(cells)));
    }
  } catch (...) {
    release();
    throw;
  }
}

PreparedCells::~PreparedCells() { release(); }

void PreparedCells::release() noexcept {
  if (committed_) return;
  committed_ = true;
  // A made record belongs to no store yet: the store takes it over and lets it go again.
  // Should taking it over run out of memory, the store frees it on the way out.
  auto free_record = [&](rows::RowHandle record) {
    if (!record) return;
    try {
      rows_.push_back(record);
      rows_.erase(rows_.size() - 1);
    } catch (const std::bad_alloc&) {
    }
  };
  for (const auto& [row, record] : changed_) free_record(record);
  for (rows::RowHandle record : appended_) free_record(record);
}

void PreparedCells::commit() noexcept {
  for (rows::RowHandle record : appended_) rows_.push_back(record);
  // After a sort the changed rows lie anywhere in memory: each one's handle and the record
  // it lets go of are asked for ahead.
  const size_t count = changed_.size();
  auto row_at = [&](size_t k) { return changed_[k].first; };
  for (size_t k = 0; k < count; ++k) {
    rows::prefetch_row_ahead(rows_, row_at, k, count);
    rows_.set(changed_[k].first, changed_[k].second);
  }
  committed_ = true;
}

ReplaceAll prepare_replace_all(rows::RowStore& rows, std::string_view find,
                               std::string_view replacement, bool case_sensitive) {
  ReplaceAll edit{std::string(find), std::string(replacement), case_sensitive, 0, {}};
  if (find.empty() || find == replacement) return edit;
  const size_t parts = matching_row_parts(rows);
  edit.rows.resize(parts);
  // Each part's own buffers: the replaced texts of the row at hand, where each ends (none
  // for a cell the rewrite leaves as it is), and the row's cells.
  struct Scratch {
    std::string texts;
    std::vector<size_t> ends;
    std::vector<std::string_view> cells;
    size_t count = 0;
  };
  constexpr size_t kUnchanged = static_cast<size_t>(-1);
  std::vector<Scratch> scratch(parts);
  visit_matching_rows(
      rows, find, case_sensitive,
      [&](size_t part, size_t row, rows::RowHandle record, std::span<const size_t> columns) {
        Scratch& s = scratch[part];
        s.texts.clear();
        s.ends.clear();
        size_t replaced = 0;
        for (const size_t col : columns) {
          const bool changed = text::append_replaced(s.texts, rows::RowStore::cell(record, col),
                                                     find, replacement, case_sensitive);
          s.ends.push_back(changed ? s.texts.size() : kUnchanged);
          replaced += changed;
        }
        if (replaced == 0) return;
        const size_t count = rows.cell_count(record);
        s.cells.clear();
        for (size_t col = 0; col < count; ++col)
          s.cells.push_back(rows::RowStore::cell(record, col));
        size_t begin = 0;
        for (size_t i = 0; i < columns.size(); ++i) {
          if (s.ends[i] == kUnchanged) continue;
          s.cells[columns[i]] = std::string_view(s.texts).substr(begin, s.ends[i] - begin);
          begin = s.ends[i];
        }
        edit.rows.add(part, row, rows.make_row(std::span<const std::string_view>(s.cells)));
        s.count += replaced;
      });
  for (const Scratch& s : scratch) edit.count += s.count;
  return edit;
}

void reserve_history(model::CsvDocument& document) {
  document.undo_stack.reserve(document.undo_stack.size() + 1);
}

}  // namespace rowlark::model
