#include "commands/filter_commands.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "model/filter.h"

namespace rowlark::commands {
namespace {

// Runs `change` on the document with the lock held, then builds the reply from the
// state it leaves; the JSON is written after the lock is released.
template <typename Change>
Outcome reply_filter_state(const Call& call, Change&& change) {
  const ContentBounds bounds = read_content_bounds(Arguments(call));
  return with_document_copies(
      call,
      [&](model::CsvDocument& document) -> std::variant<FilterResult, Outcome> {
        if (std::optional<Outcome> refused = change(document)) return std::move(*refused);
        return build_filter_result(document, bounds);
      },
      serialize_filter_result);
}

void remove_filter_of(model::CsvDocument& document, size_t column) {
  std::erase_if(document.filters,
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
  std::string out = "{\"filtered_total\":" + std::to_string(result.filtered_total) +
                    ",\"total_rows\":" + std::to_string(result.total_rows) + ",\"initial_rows\":";
  append_rows_json(out, result.initial_rows);
  result.cut_cells.append_member(out);
  out += ",\"initial_indices\":";
  append_indices_json(out, result.initial_indices);
  out += ",\"filter_columns\":";
  append_indices_json(out, result.filter_columns);
  out.push_back('}');
  return out;
}

Outcome set_filter(const Call& call) {
  Arguments args(call);
  const uint64_t column = args.index("column");
  const std::optional<model::FilterOp> op = args.filter_op("op");
  std::string value = args.text("value");
  return reply_filter_state(call, [&](model::CsvDocument& document) -> std::optional<Outcome> {
    if (!op) return Outcome::error(kUnknownFilterOperator);
    remove_filter_of(document, column);
    document.filters.push_back({column, *op, std::move(value)});
    model::refresh_view(document);
    return std::nullopt;
  });
}

Outcome clear_filter(const Call& call) {
  const uint64_t column = Arguments(call).index("column");
  return reply_filter_state(call, [&](model::CsvDocument& document) -> std::optional<Outcome> {
    // The view already follows the filters: it changes only when one goes.
    const size_t before = document.filters.size();
    remove_filter_of(document, column);
    if (document.filters.size() != before) model::refresh_view(document);
    return std::nullopt;
  });
}

Outcome clear_all_filters(const Call& call) {
  return reply_filter_state(call, [](model::CsvDocument& document) -> std::optional<Outcome> {
    document.filters.clear();
    document.view.reset();
    return std::nullopt;
  });
}

Outcome get_filter_state(const Call& call) {
  return reply_filter_state(
      call, [](model::CsvDocument&) -> std::optional<Outcome> { return std::nullopt; });
}

}  // namespace rowlark::commands
