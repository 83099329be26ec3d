#include "model/filter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "model/csv_cache.h"
#include "rows/large_allocator.h"
#include "rows/memory_order.h"
#include "rows/prefetch.h"
#include "text/text.h"
#include "text/unicode.h"
#include "util/parallel.h"

namespace rowlark::model {
namespace {

// A filter made ready to test many rows: the lower-case form of the operand of
// "starts_with" and "ends_with" is built once, not once per row (the same result).
class PreparedFilter {
 public:
  explicit PreparedFilter(const Filter& filter) : filter_(filter) {
    if (filter.op == FilterOp::StartsWith || filter.op == FilterOp::EndsWith) {
      affix_.emplace(filter.value);
    }
  }

  size_t column() const { return filter_.column; }

  bool passes(rows::RowHandle row) const {
    // Past the record's end the store reads the empty text: a missing cell.
    const std::string_view cell = rows::RowStore::cell(row, filter_.column);
    switch (filter_.op) {
      case FilterOp::Contains:
        return text::text_contains(cell, filter_.value, false);
      case FilterOp::Equals:
        return text::ascii_equal_ignore_case(cell, filter_.value);
      case FilterOp::StartsWith:
        return affix_->is_prefix_of(cell);
      case FilterOp::EndsWith:
        return affix_->is_suffix_of(cell);
      case FilterOp::Empty:
        return text::is_blank(cell);
      case FilterOp::NotEmpty:
        return !text::is_blank(cell);
    }
    return false;
  }

 private:
  const Filter& filter_;
  std::optional<text::LowerCaseAffix> affix_;
};

std::vector<PreparedFilter> prepare(const std::vector<Filter>& filters) {
  std::vector<PreparedFilter> prepared;
  prepared.reserve(filters.size());
  for (const Filter& filter : filters) prepared.emplace_back(filter);
  return prepared;
}

bool passes_all(const std::vector<PreparedFilter>& filters, rows::RowHandle row) {
  for (const PreparedFilter& filter : filters) {
    if (!filter.passes(row)) return false;
  }
  return true;
}

// Rows per thread below which a pass stays on one thread.
constexpr size_t kRowsPerThread = size_t{1} << 15;

}  // namespace

bool row_passes_filters(const CsvDocument& document, size_t row) {
  return passes_all(prepare(document.filters), document.rows.handle(row));
}

std::optional<std::vector<size_t>> filtered_view(CsvDocument& document,
                                                 const std::vector<Filter>& filter_list) {
  if (filter_list.empty()) return std::nullopt;
  const std::vector<PreparedFilter> filters = prepare(filter_list);
  const rows::RowStore& rows = document.rows;
  const auto ranges = util::split_ranges(rows.size(), kRowsPerThread);
  // Kept for the next pass too, until the rows change.
  rows::keep_memory_order(document.rows);
  const rows::SharedMemoryOrder kept_order = rows::memory_order(rows);
  const rows::MemoryOrder& order = *kept_order;
  if (order.empty()) {
    // The records lie in row order (a table as read) or the table is small.
    std::vector<std::vector<size_t, rows::LargeAllocator<size_t>>> parts(ranges.size());
    util::run_ranges(ranges, [&](size_t k, size_t first, size_t last) {
      for (size_t row = first; row < last; ++row) {
        rows::prefetch_next_page(rows.handle(row));
        if (passes_all(filters, rows.handle(row))) parts[k].push_back(row);
      }
    });
    size_t total = 0;
    for (const auto& part : parts) total += part.size();
    std::vector<size_t> view;
    view.reserve(total);
    for (auto& part : parts) {
      view.insert(view.end(), part.begin(), part.end());
      part = {};
    }
    return view;
  }
  // After a sort: the rows are tested in the order of their records in memory, each
  // marking its own byte, and the view is then read off in row order: each range's marks
  // counted, then written at the range's place in the view.
  std::vector<uint8_t, rows::DefaultInitAllocator<uint8_t>> kept(rows.size());
  util::run_ranges(ranges, [&](size_t, size_t first, size_t last) {
    std::memset(kept.data() + first, 0, last - first);
  });
  util::run_ranges(ranges, [&](size_t, size_t first, size_t last) {
    for (size_t at = first; at < last; ++at) {
      // Only the rows kept are marked: most writes at random would be of zeros.
      rows::prefetch_next_page(order.handles[at]);
      if (passes_all(filters, order.handles[at])) kept[order.rows[at]] = 1;
    }
  });
  std::vector<size_t> firsts(ranges.size() + 1, 0);
  util::run_ranges(ranges, [&](size_t k, size_t first, size_t last) {
    size_t count = 0;
    for (size_t row = first; row < last; ++row) count += kept[row];
    firsts[k + 1] = count;
  });
  for (size_t k = 0; k < ranges.size(); ++k) firsts[k + 1] += firsts[k];
  std::vector<size_t> view(firsts.back());
  util::run_ranges(ranges, [&](size_t k, size_t first, size_t last) {
    size_t place = firsts[k];
    for (size_t row = first; row < last; ++row) {
      if (kept[row]) view[place++] = row;
    }
  });
  return view;
}

void refresh_view(CsvDocument& document) {
  document.view = filtered_view(document, document.filters);
}

namespace {

// The lists of records the history holds (see RowStore::reclaim).
void add_held_rows(Edit& edit, std::vector<rows::HeldRows*>& held) {
  if (auto* replace = std::get_if<ReplaceAll>(&edit)) {
    if (!replace->rows.empty()) held.push_back(&replace->rows);
  } else if (auto* batch = std::get_if<Batch>(&edit)) {
    for (Edit& member : batch->edits) add_held_rows(member, held);
  }
}

void reclaim(CsvDocument& document) {
  std::vector<rows::HeldRows*> held;
  for (Edit& edit : document.undo_stack) add_held_rows(edit, held);
  for (Edit& edit : document.redo_stack) add_held_rows(edit, held);
  document.rows.reclaim(held);
}

}  // namespace

void refresh_view_if_filtered(CsvDocument& document) {
  reclaim(document);
  if (document.filters.empty()) {
    document.view.reset();
    return;
  }
  refresh_view(document);
}

namespace {

// The view to bring up to date after a one-row change, or null when refresh_view_if_filtered
// has done all there is to do.
std::vector<size_t>* view_to_update(CsvDocument& document) {
  if (document.filters.empty() || !document.view) {
    refresh_view_if_filtered(document);
    return nullptr;
  }
  reclaim(document);
  return &*document.view;
}

}  // namespace

void refresh_view_after_cell_change(CsvDocument& document, size_t row) {
  std::vector<size_t>* view = view_to_update(document);
  if (!view || row >= document.rows.size()) return;
  const auto at = std::lower_bound(view->begin(), view->end(), row);
  const bool listed = at != view->end() && *at == row;
  const bool passes = row_passes_filters(document, row);
  if (passes && !listed) view->insert(at, row);
  if (!passes && listed) view->erase(at);
}

void refresh_view_after_row_insert(CsvDocument& document, size_t row) {
  std::vector<size_t>* view = view_to_update(document);
  if (!view || row >= document.rows.size()) return;
  const auto at = std::lower_bound(view->begin(), view->end(), row);
  for (auto later = at; later != view->end(); ++later) ++*later;
  if (row_passes_filters(document, row)) view->insert(at, row);
}

void refresh_view_after_row_erase(CsvDocument& document, size_t row) {
  std::vector<size_t>* view = view_to_update(document);
  if (!view) return;
  auto at = std::lower_bound(view->begin(), view->end(), row);
  if (at != view->end() && *at == row) at = view->erase(at);
  for (; at != view->end(); ++at) --*at;
}

std::vector<size_t> active_filter_columns(const std::vector<Filter>& filters) {
  std::vector<size_t> columns;
  columns.reserve(filters.size());
  for (const Filter& filter : filters) columns.push_back(filter.column);
  return columns;
}

}  // namespace rowlark::model
