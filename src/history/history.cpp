#include "history/history.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/filter.h"
#include "rows/memory_order.h"

namespace rowlark::history {

using model::CsvDocument;
using model::Edit;

namespace {

template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

bool in_range(const CsvDocument& document, size_t row, size_t col) {
  return row < document.rows.size() && col < document.rows.cell_count(row);
}

void set_cell(CsvDocument& document, size_t row, size_t col, std::string_view text) {
  if (in_range(document, row, col)) document.rows.set_cell(row, col, text);
}

void insert_row(CsvDocument& document, size_t index, const std::vector<std::string>& cells) {
  rows::RowHandle row = document.rows.make_row(cells);
  document.rows.insert(std::min(index, document.rows.size()), row);
}

void remove_row(CsvDocument& document, size_t index) {
  if (index < document.rows.size()) document.rows.erase(index);
}

// The column changes touch the rows first: that pass is what may run out of memory, and
// then the document is left as it was.
void remove_column(CsvDocument& document, size_t index) {
  if (index >= document.headers.size()) return;
  document.rows.erase_column(index);
  document.headers.erase(document.headers.begin() + static_cast<ptrdiff_t>(index));
}

void insert_column(CsvDocument& document, size_t index, const std::string& name,
                   const rows::TextList& values) {
  index = std::min(index, document.headers.size());
  std::string header = name;
  document.headers.reserve(document.headers.size() + 1);
  if (index == document.headers.size() && values.all_empty()) {
    // An empty column at the end (every added one): no row needs rewriting.
    document.rows.append_empty_column(document.headers.size());
  } else {
    document.rows.insert_column(index, values);
  }
  document.headers.insert(document.headers.begin() + static_cast<ptrdiff_t>(index),
                          std::move(header));
}

void move_column(CsvDocument& document, size_t from, size_t to) {
  if (from >= document.headers.size() || to >= document.headers.size()) return;
  document.rows.move_column(from, to);
  std::string header = std::move(document.headers[from]);
  document.headers.erase(document.headers.begin() + static_cast<ptrdiff_t>(from));
  document.headers.insert(document.headers.begin() + static_cast<ptrdiff_t>(to), std::move(header));
}

bool is_permutation_of_rows(const rows::RowOrder& order, size_t rows) {
  if (order.size() != rows) return false;
  std::vector<bool> seen(rows);
  return order.visit([&](auto indices) {
    for (const size_t index : indices) {
      if (index >= rows || seen[index]) return false;
      seen[index] = true;
    }
    return true;
  });
}

// Forward: new row k becomes old row order[k]; backward: the row at k returns to order[k].
void permute_rows(CsvDocument& document, const rows::RowOrder& order, bool forward) {
  // An order that is not a permutation cannot come from a consistent history; leaving
  // the rows alone keeps the document intact.
  if (!is_permutation_of_rows(order, document.rows.size())) return;
  // As after the sort itself: the passes to come find the memory order ready, made from
  // the kept one (taken from the store first, so that its list can become the new one's).
  rows::SharedMemoryOrder kept = document.rows.kept_memory_order();
  document.rows.forget_memory_order();
  rows::MovedMemoryOrder memory_order(document.rows, order, forward, std::move(kept));
  rows::RowHandles& handles = document.rows.handles();
  rows::RowHandles moved(handles.size());
  order.visit([&](auto to) {
    for (size_t k = 0; k < to.size(); ++k) {
      if (forward) {
        moved[k] = handles[to[k]];
      } else {
        moved[to[k]] = handles[k];
      }
    }
  });
  handles.swap(moved);
  memory_order.keep(document.rows, std::move(moved));
}

}  // namespace

void record_edit(CsvDocument& document, Edit edit) {
  // Every change of the content is recorded here or taken back or made again below: a
  // kept match list would name cells that no longer hold the query.
  document.last_search.reset();
  if (document.undo_stack.size() >= kMaxUndo) {
    document.undo_stack.erase(document.undo_stack.begin(),
                              document.undo_stack.end() - (kMaxUndo - 1));
  }
  document.undo_stack.push_back(std::move(edit));
  document.redo_stack.clear();
}

void apply_edit(CsvDocument& document, Edit& edit) {
  std::visit(Overloaded{
                 [&](const model::SetCell& e) { set_cell(document, e.row, e.col, e.new_value); },
                 [&](const model::SetHeader& e) {
                   if (e.col < document.headers.size()) document.headers[e.col] = e.new_value;
                 },
                 [&](const model::InsertRow& e) { insert_row(document, e.index, e.cells); },
                 [&](const model::DeleteRow& e) { remove_row(document, e.index); },
                 [&](const model::AddColumn& e) {
                   // Appended whatever the recorded index: it is the end when recorded.
                   insert_column(document, document.headers.size(), e.name, e.values);
                 },
                 [&](const model::DeleteColumn& e) { remove_column(document, e.index); },
                 [&](const model::MoveColumn& e) { move_column(document, e.from, e.to); },
                 [&](const model::SortRows& e) { permute_rows(document, e.order, true); },
                 [&](model::ReplaceAll& e) { document.rows.exchange(e.rows); },
                 [&](const model::CellsChanged& e) {
                   for (const model::CellChange& change : e.changes) {
                     set_cell(document, change.row, change.col, change.new_value);
                   }
                 },
                 [&](model::Batch& e) {
                   for (Edit& member : e.edits) apply_edit(document, member);
                 },
             },
             edit);
}

void revert_edit(CsvDocument& document, Edit& edit) {
  std::visit(
      Overloaded{
          [&](const model::SetCell& e) { set_cell(document, e.row, e.col, e.old_value); },
          [&](const model::SetHeader& e) {
            if (e.col < document.headers.size()) document.headers[e.col] = e.old_value;
          },
          [&](const model::InsertRow& e) { remove_row(document, e.index); },
          [&](const model::DeleteRow& e) { insert_row(document, e.index, e.cells); },
          [&](const model::AddColumn& e) { remove_column(document, e.index); },
          [&](const model::DeleteColumn& e) { insert_column(document, e.index, e.name, e.values); },
          [&](const model::MoveColumn& e) { move_column(document, e.to, e.from); },
          [&](const model::SortRows& e) { permute_rows(document, e.order, false); },
          [&](model::ReplaceAll& e) { document.rows.exchange(e.rows); },
          [&](const model::CellsChanged& e) {
            for (const model::CellChange& change : e.changes) {
              set_cell(document, change.row, change.col, change.old_value);
            }
          },
          [&](model::Batch& e) {
            for (auto it = e.edits.rbegin(); it != e.edits.rend(); ++it) {
              revert_edit(document, *it);
            }
          },
      },
      edit);
}

namespace {

// What a step did to the rows when it changed one row only, so the view can follow by
// testing that row alone.
struct OneRowChange {
  enum class Kind { Cells, Inserted, Erased } kind;
  size_t row;
};

std::optional<OneRowChange> one_row_change(const CsvDocument& document, const Edit& edit,
                                           bool forward) {
  using Kind = OneRowChange::Kind;
  const size_t rows = document.rows.size();
  if (const auto* set = std::get_if<model::SetCell>(&edit)) {
    return OneRowChange{Kind::Cells, set->row};
  }
  const auto* insert = std::get_if<model::InsertRow>(&edit);
  const auto* remove = std::get_if<model::DeleteRow>(&edit);
  if (!insert && !remove) return std::nullopt;
  const size_t index = insert ? insert->index : remove->index;
  if (forward == (insert != nullptr)) return OneRowChange{Kind::Inserted, std::min(index, rows)};
  // An index past the end removes nothing: no row changed.
  return OneRowChange{index < rows ? Kind::Erased : Kind::Cells, index};
}

void refresh_view_after(CsvDocument& document, const std::optional<OneRowChange>& change) {
  if (!change) return model::refresh_view_if_filtered(document);
  switch (change->kind) {
    case OneRowChange::Kind::Cells:
      return model::refresh_view_after_cell_change(document, change->row);
    case OneRowChange::Kind::Inserted:
      return model::refresh_view_after_row_insert(document, change->row);
    case OneRowChange::Kind::Erased:
      return model::refresh_view_after_row_erase(document, change->row);
  }
}

}  // namespace

// The step is made before the edit moves between the stacks (room for it is made first),
// so a step that runs out of memory leaves document and history as they were.
bool undo(CsvDocument& document) {
  if (document.undo_stack.empty()) return false;
  document.last_search.reset();
  document.redo_stack.reserve(document.redo_stack.size() + 1);
  Edit& edit = document.undo_stack.back();
  const std::optional<OneRowChange> change = one_row_change(document, edit, false);
  revert_edit(document, edit);
  document.redo_stack.push_back(std::move(document.undo_stack.back()));
  document.undo_stack.pop_back();
  document.dirty = true;  // also when back at the saved state
  refresh_view_after(document, change);
  return true;
}

bool redo(CsvDocument& document) {
  if (document.redo_stack.empty()) return false;
  document.last_search.reset();
  document.undo_stack.reserve(std::min(document.undo_stack.size() + 1, kMaxUndo));
  Edit& edit = document.redo_stack.back();
  const std::optional<OneRowChange> change = one_row_change(document, edit, true);
  apply_edit(document, edit);
  if (document.undo_stack.size() >= kMaxUndo) {
    document.undo_stack.erase(document.undo_stack.begin());
  }
  document.undo_stack.push_back(std::move(document.redo_stack.back()));
  document.redo_stack.pop_back();
  document.dirty = true;
  refresh_view_after(document, change);
  return true;
}

}  // namespace rowlark::history
