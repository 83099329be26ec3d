#include "commands/sort_commands.h"

#include <utility>
#include <vector>

#include "commands/parallel.h"
#include "commands/sort_order.h"
#include "history/history.h"
#include "model/filter.h"

namespace rowlark::commands {

namespace {

bool is_identity(const std::vector<size_t>& order) {
  for (size_t k = 0; k < order.size(); ++k) {
    if (order[k] != k) return false;
  }
  return true;
}

// New row k becomes old row order[k]; only the row handles move.
void move_rows(rows::RowStore& rows, const std::vector<size_t>& order) {
  rows::RowHandles& handles = rows.handles();
  rows::RowHandles moved(handles.size());
  run_pieces(order.size(), piece_count(order.size(), size_t{1} << 18),
             [&](size_t, size_t begin, size_t end) {
               for (size_t k = begin; k < end; ++k) moved[k] = handles[order[k]];
             });
  handles.swap(moved);
}

}  // namespace

Outcome sort_column(const Call& call) {
  Arguments arguments(call);
  const uint64_t col = arguments.index("col");
  const bool ascending = arguments.flag("ascending");
  return with_document(call, [&](model::CsvDocument& document) {
    if (col >= document.width()) return Outcome::error(kColumnOutOfBounds);
    if (document.rows.size() >= 2) {
      std::vector<size_t> order = sorted_row_order(document.rows, col, ascending);
      if (!is_identity(order)) {
        move_rows(document.rows, order);
        history::record_edit(document, model::SortRows{std::move(order)});
        document.dirty = true;
        model::refresh_view_if_filtered(document);
      }
    }
    std::string reply = "{";
    append_table_content(reply, document.rows);
    reply += "}";
    return Outcome{true, std::move(reply)};
  });
}

}  // namespace rowlark::commands
