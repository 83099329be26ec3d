#include "commands/filter_commands.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "model/filter.h"

namespace rowlark::commands {
namespace {

// The filters and the view a command leaves.
struct FilterState {
  std::vector<model::Filter> filters;
  std::optional<std::vector<size_t>> view;
};
// What a command's change answers: the state to take (none: the document's stays), or
// the command's refusal.
using FilterChange = std::variant<std::optional<FilterState>, Outcome>;

// Runs `change` with the lock held; the state it answers is built beside the document's
// own, and goes in only once the reply is written (under the lock too, at most 50 rows):
// filters are no edit that undo could take back, so a command that runs out of memory
// on the way must leave the document's filters and view exactly as they were.
template <typename Change>
Outcome reply_filter_state(const Call& call, Change&& change) {
  const ContentBounds bounds = read_content_bounds(Arguments(call));
  std::string reply;
  {
    model::CsvCache::Lock lock(cache_state(call.name, call.context));
    model::CsvDocument* document = lock.document();
    if (!document) return Outcome::error(kNoFileLoaded);
    FilterChange changed = change(*document);
    if (Outcome* refused = std::get_if<Outcome>(&changed)) return std::move(*refused);
    std::optional<FilterState>& next = std::get<0>(changed);
    auto swap_state = [&]() noexcept {
      if (!next) return;
      std::swap(document->filters, next->filters);
      std::swap(document->view, next->view);
    };
    swap_state();
    try {
      reply = serialize_filter_result(build_filter_result(*document, bounds));
    } catch (...) {
      swap_state();  // back to what it was
      throw;
    }
  }
  return Outcome::json(std::move(reply));
}

// The document's filters without the one of `column`, if there is one.
std::vector<model::Filter> filters_without(const std::vector<model::Filter>& filters,
                                           size_t column) {
  std::vector<model::Filter> kept;
  kept.reserve(filters.size() + 1);  // room for the one set_filter appends
  for (const model::Filter& filter : filters) {
    if (filter.column != column) kept.push_back(filter);
  }
  return kept;
}

bool has_filter_of(const std::vector<model::Filter>& filters, size_t column) {
  return std::any_of(filters.begin(), filters.end(),
                     [column](const model::Filter& filter) { return filter.column == column; });
}

}  // namespace

FilterResult build_filter_result(const model::CsvDocument& document, const ContentBounds& bounds) {
  FilterResult result;
  result.total_rows = document.rows.size();
  if (document.view) {
    result.filtered_total = document.view->size();
    const size_t shown = std::min(kInitialRows, document.view->size());
    result.initial_indices.assign(document.view->begin(), document.view->begin() + shown);
  } else {
    result.filtered_total = document.rows.size();
    const size_t shown = std::min(kInitialRows, document.rows.size());
    for (size_t row = 0; row < shown; ++row) result.initial_indices.push_back(row);
  }
  result.cut_cells = CutCells(bounds);
  result.initial_rows = copy_rows(document.rows, result.initial_indices, bounds, result.cut_cells);
  result.filter_columns = model::active_filter_columns(document.filters);
  return result;
}

std::string serialize_filter_result(const FilterResult& result) {
  return Reply()
      .number("filtered_total", result.filtered_total)
      .copied_content(
          result.total_rows, [&](std::string& out) { append_rows_json(out, result.initial_rows); },
          result.cut_cells)
      .member("initial_indices",
              [&](std::string& out) { append_indices_json(out, result.initial_indices); })
      .member("filter_columns",
              [&](std::string& out) { append_indices_json(out, result.filter_columns); })
      .done();
}

Outcome set_filter(const Call& call) {
  Arguments args(call);
  const uint64_t column = args.index("column");
  const std::optional<model::FilterOp> op = args.filter_op("op");
  std::string value = args.text("value");
  return reply_filter_state(call, [&](model::CsvDocument& document) -> FilterChange {
    if (!op) return Outcome::error(kUnknownFilterOperator);
    FilterState next;
    next.filters = filters_without(document.filters, column);
    next.filters.push_back({column, *op, std::move(value)});
    next.view = model::filtered_view(document, next.filters);
    return next;
  });
}

Outcome clear_filter(const Call& call) {
  const uint64_t column = Arguments(call).index("column");
  return reply_filter_state(call, [&](model::CsvDocument& document) -> FilterChange {
    // The view already follows the filters: it changes only when one goes.
    if (!has_filter_of(document.filters, column)) return std::nullopt;
    FilterState next;
    next.filters = filters_without(document.filters, column);
    next.view = model::filtered_view(document, next.filters);
    return next;
  });
}

Outcome clear_all_filters(const Call& call) {
  return reply_filter_state(call,
                            [](model::CsvDocument&) -> FilterChange { return FilterState{}; });
}

Outcome get_filter_state(const Call& call) {
  return reply_filter_state(call, [](model::CsvDocument&) -> FilterChange { return std::nullopt; });
}

}  // namespace rowlark::commands
