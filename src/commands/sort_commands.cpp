#include "commands/sort_commands.h"

#include <utility>
#include <vector>

#include "commands/commit_edit.h"
#include "model/filter.h"
#include "model/sort_order.h"
#include "rows/memory_order.h"
#include "util/parallel.h"

namespace rowlark::commands {

namespace {

bool is_identity(const rows::RowOrder& order) {
  return order.visit([](auto rows) {
    for (size_t k = 0; k < rows.size(); ++k) {
      if (rows[k] != k) return false;
    }
    return true;
  });
}

// The row handles in the new order: new row k is old row order[k].
rows::RowHandles moved_rows(const rows::RowStore& rows, const rows::RowOrder& order) {
  const rows::RowHandles& handles = rows.handles();
  rows::RowHandles moved(handles.size());
  order.visit([&](auto from) {
    util::run_ranges(util::split_ranges(from.size(), size_t{1} << 18),
                     [&](size_t, size_t begin, size_t end) {
                       constexpr size_t kAhead = 32;
                       for (size_t k = begin; k < end; ++k) {
                         if (k + kAhead < end) __builtin_prefetch(&handles[from[k + kAhead]]);
                         moved[k] = handles[from[k]];
                       }
                     });
  });
  return moved;
}

}  // namespace

Outcome sort_column(const Call& call) {
  Arguments arguments(call);
  const uint64_t col = arguments.index("col");
  const bool ascending = arguments.flag("ascending");
  const ContentBounds content = read_content_bounds(arguments);
  return with_document(call, [&](model::CsvDocument& document) {
    if (col >= document.width()) return Outcome::error(kColumnOutOfBounds);
    if (document.rows.size() >= 2) {
      // A memory order kept from an earlier move serves both key passes, then gives the
      // order after this move (see MovedMemoryOrder); taken from the store, so that the sort
      // may give back what it no longer needs of it.
      rows::SharedMemoryOrder kept = document.rows.kept_memory_order();
      document.rows.forget_memory_order();
      rows::RowOrder order = model::sorted_order(document.rows, col, ascending, kept);
      if (is_identity(order)) {
        // Nothing moves: the kept order describes the rows still, but for the handles the
        // sort may have given back.
        if (kept && kept->empty()) {
          document.rows.keep_memory_order(std::move(kept));
        } else if (kept) {
          rows::MovedMemoryOrder(document.rows, order, true, std::move(kept))
              .keep(document.rows, {});
        }
      } else {
        // The rows will meet their records at random: the passes to come (a filter's
        // first) find the order that reads them front to back ready. Made first, so that
        // its scratch is given back before the moved handles take memory.
        rows::MovedMemoryOrder memory_order(document.rows, order, true, std::move(kept));
        // Everything that may run out of memory comes before the rows change.
        rows::RowHandles moved = moved_rows(document.rows, order);
        commit_edit(
            document,
            [&](model::CsvDocument& sorted) -> model::Edit {
              sorted.rows.handles().swap(moved);
              memory_order.keep(sorted.rows, std::move(moved));
              return model::SortRows{std::move(order)};
            },
            model::refresh_view_if_filtered);
      }
    }
    return Outcome::json(Reply().table_content(document.rows, content).done());
  });
}

}  // namespace rowlark::commands
