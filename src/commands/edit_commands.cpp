/*
 * Edits cells, headers, rows and columns of the document reached through the call. Each command
 * reads its arguments first, then, holding the document through with_document or reply_headers,
 * checks its indices against the current rows and headers and describes the change as one
 * model::Edit. That edit carries whatever undo needs, such as the old text or a copy of the
 * removed row. make_edit applies it through history::apply_edit inside commit_edit, together with
 * a refresh that keeps the filtered view in step with the new row indices.
 */
#include "commands/edit_commands.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "commands/commit_edit.h"
#include "commands/row_copies.h"
#include "history/history.h"
#include "model/filter.h"

namespace rowlark::commands {
namespace {

constexpr const char* kRowOutOfBounds = "Row out of bounds";
constexpr const char* kNull = "null";

// Performs the edit through the history, so a command and the redo of its edit change
// the document alike, and commits it.
template <typename Refresh>
void make_edit(model::CsvDocument& document, model::Edit edit, Refresh&& refresh) {
  commit_edit(
      document,
      [&](model::CsvDocument& changed) -> model::Edit {
        history::apply_edit(changed, edit);
        // Moved out only after apply_edit has used it, so commit_edit receives the very edit that
        // was applied.
        return std::move(edit);
      },
      std::forward<Refresh>(refresh));
}

Outcome count_reply(const model::CsvDocument& document) {
  return Outcome::json(std::to_string(document.rows.size()));
}

// The header texts are copied with the lock held and written after it is released.
template <typename Change>
Outcome reply_headers(const Call& call, Change&& change) {
  return with_document_copies(
      call,
      [&](model::CsvDocument& document) -> std::variant<std::vector<std::string>, Outcome> {
        // change may return early without editing; the current headers are still replied, so an
        // out-of-range index answers with the unchanged list.
        change(document);
        return document.headers;
      },
      [](const std::vector<std::string>& headers) {
        std::string out;
        append_texts_json(out, headers);
        return out;
      });
}

// Column indices shift when a column is deleted or moved, so filters that name columns by index
// would point at the wrong ones; all filters and the view go instead.
void drop_filters(model::CsvDocument& document) {
  document.filters.clear();
  document.view.reset();
}

}  // namespace

// Worked example: 28 gives (27 % 26) = 1, 'B', then count 1 gives 'A'; reversed, "AB". 0 gives an
// empty name.
std::string column_letter_name(size_t count) {
  std::string name;
  while (count > 0) {
    name.push_back(static_cast<char>('A' + (count - 1) % 26));
    count = (count - 1) / 26;
  }
  std::reverse(name.begin(), name.end());
  return name;
}

Outcome update_cell(const Call& call) {
  Arguments args(call);
  const uint64_t row = args.index("row");
  const uint64_t col = args.index("col");
  std::string value = args.text("value");
  return with_document(call, [&](model::CsvDocument& document) -> Outcome {
    // The column is checked against the row's own length; no row is padded.
    if (row >= document.rows.size() || col >= document.rows.cell_count(row)) {
      return Outcome::json(kNull);
    }
    const std::string_view current = document.rows.cell(row, col);
    if (current == value) return Outcome::json(kNull);
    make_edit(
        document, model::SetCell{row, col, std::string(current), std::move(value)},
        [&](model::CsvDocument& changed) { model::refresh_view_after_cell_change(changed, row); });
    return Outcome::json(kNull);
  });
}

Outcome update_header(const Call& call) {
  Arguments args(call);
  const uint64_t col = args.index("col");
  std::string value = args.text("value");
  return with_document(call, [&](model::CsvDocument& document) -> Outcome {
    if (col >= document.headers.size() || document.headers[col] == value) {
      return Outcome::json(kNull);
    }
    make_edit(document, model::SetHeader{col, document.headers[col], std::move(value)},
              view_unchanged);
    return Outcome::json(kNull);
  });
}

Outcome add_row(const Call& call) {
  return with_document(call, [&](model::CsvDocument& document) -> Outcome {
    // A row of width() empty texts, appended; the refresh is given its index, the last one after
    // the insert.
    make_edit(document,
              model::InsertRow{std::vector<std::string>(document.width()), document.rows.size()},
              [](model::CsvDocument& changed) {
                model::refresh_view_after_row_insert(changed, changed.rows.size() - 1);
              });
    return count_reply(document);
  });
}

Outcome delete_row(const Call& call) {
  const uint64_t row = Arguments(call).index("row");
  return with_document(call, [&](model::CsvDocument& document) -> Outcome {
    if (document.rows.size() < 2 || row >= document.rows.size()) return count_reply(document);
    make_edit(
        document, model::DeleteRow{document.rows.copy_row(row), row},
        [&](model::CsvDocument& changed) { model::refresh_view_after_row_erase(changed, row); });
    return count_reply(document);
  });
}

Outcome duplicate_row(const Call& call) {
  const uint64_t row = Arguments(call).index("row");
  return with_document(call, [&](model::CsvDocument& document) -> Outcome {
    if (row >= document.rows.size()) return Outcome::error(kRowOutOfBounds);
    // The copy goes right after its source, so the view refresh is told that index row + 1 was
    // inserted and later rows moved down.
    make_edit(document, model::InsertRow{document.rows.copy_row(row), row + 1},
              [&](model::CsvDocument& changed) {
                model::refresh_view_after_row_insert(changed, row + 1);
              });
    return count_reply(document);
  });
}

Outcome add_column(const Call& call) {
  return reply_headers(call, [](model::CsvDocument& document) {
    const size_t width = document.width();
    // The name comes from the new column count, not from the existing headers: a 3-column document
    // gets "D".
    make_edit(document,
              model::AddColumn{column_letter_name(width + 1), rows::TextList(document.rows.size()),
                               width},
              view_unchanged);
  });
}

Outcome delete_column(const Call& call) {
  const uint64_t col = Arguments(call).index("col");
  return reply_headers(call, [&](model::CsvDocument& document) {
    if (document.width() < 2 || col >= document.width()) return;
    // The edit is built from what the change itself removes rather than applied from a prepared
    // edit, so no second copy of the column is made.
    commit_edit(
        document,
        [&](model::CsvDocument& changed) -> model::Edit {
          // One pass takes the column out of every row and keeps its texts for the history.
          rows::TextList values = changed.rows.take_column(col);
          // The name is moved out before erase destroys the element.
          std::string name = std::move(changed.headers[col]);
          changed.headers.erase(changed.headers.begin() + static_cast<ptrdiff_t>(col));
          return model::DeleteColumn{std::move(name), std::move(values), col};
        },
        drop_filters);
  });
}

Outcome reorder_column(const Call& call) {
  Arguments args(call);
  const uint64_t from = args.index("from");
  const uint64_t to = args.index("to");
  return reply_headers(call, [&](model::CsvDocument& document) {
    // from == to is refused so that no empty move enters the history.
    if (from >= document.width() || to >= document.width() || from == to) return;
    make_edit(document, model::MoveColumn{from, to}, drop_filters);
  });
}

}  // namespace rowlark::commands
