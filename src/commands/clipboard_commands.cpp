/*
 * Carries out the copy, cut and paste commands on the open document. Copy and cut resolve the
 * requested bounds to a clipboard block and write its text. Cut also clears the block's non-empty
 * cells. Paste parses the text into records, plans the target cells with plan_paste and commits
 * them as one edit, first appending rows when the block runs past the end of a table shown without
 * a view. Each command reads its arguments before with_document and replies with what changed, the
 * table content and the history state.
 */
#include "commands/clipboard_commands.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "clipboard/clipboard.h"
#include "commands/commit_edit.h"
#include "model/cell_writes.h"
#include "model/filter.h"

namespace rowlark::commands {

namespace {

// The changes keep the old texts for the recorded edit; the writes take only the new ones.
std::vector<model::CellWrite> new_texts(const std::vector<model::CellChange>& changes) {
  std::vector<model::CellWrite> writes;
  writes.reserve(changes.size());
  for (const model::CellChange& change : changes) {
    writes.push_back({change.row, change.col, change.new_value});
  }
  return writes;
}

// Where a paste goes and what each target cell receives.
struct PastePlan {
  size_t start_row = 0, start_col = 0, end_row = 0, end_col = 0;  // view rows, inclusive
  size_t appended_rows = 0;  // empty rows added at the end first (no filters only)
  std::vector<model::CellChange> changes;
};

// The target block of the records at the selection, and the cells whose text changes.
// Empty `changes` when nothing would change; rows to append are only counted.
// The records' fields are moved into the changes.
PastePlan plan_paste(const model::CsvDocument& document, std::vector<clipboard::Record>& records,
                     uint64_t sel_start_row, uint64_t sel_end_row, uint64_t sel_start_col,
                     uint64_t sel_end_col) {
  PastePlan plan;
  const size_t columns = document.width();
  const size_t view_rows = document.view_length();
  // Every parsed record has at least one field, so record_width is zero only when there are no
  // records.
  size_t record_width = 0;
  for (const auto& record : records) record_width = std::max(record_width, record.size());
  if (records.empty() || columns == 0 || view_rows == 0 || record_width == 0) return plan;

  const uint64_t row_min = std::min(sel_start_row, sel_end_row);
  const uint64_t row_max = std::max(sel_start_row, sel_end_row);
  const uint64_t col_min = std::min(sel_start_col, sel_end_col);
  const uint64_t col_max = std::max(sel_start_col, sel_end_col);
  // A start past the last view row or column is moved back onto it, so a paste always lands inside
  // the table.
  plan.start_row = static_cast<size_t>(std::min<uint64_t>(view_rows - 1, row_min));
  plan.start_col = static_cast<size_t>(std::min<uint64_t>(columns - 1, col_min));

  // A single field pasted over a selection larger than one cell fills the whole clamped selection;
  // in every other case the block takes the records' own size from the start corner.
  const bool fill =
      records.size() == 1 && records[0].size() == 1 && (row_max > row_min || col_max > col_min);
  if (fill) {
    plan.end_row = static_cast<size_t>(std::min<uint64_t>(view_rows - 1, row_max));
    plan.end_col = static_cast<size_t>(std::min<uint64_t>(columns - 1, col_max));
  } else {
    // Fields past the last column are dropped: with 5 columns, start column 3 and 4-field records,
    // end_col is 4 and the last two fields go nowhere.
    plan.end_col = std::min(columns - 1, plan.start_col + record_width - 1);
    const size_t last_record_row = plan.start_row + records.size() - 1;
    // With a view, records past the view's last row are dropped. Without one, the block may run
    // past the stored rows: with 10 rows, start row 8 and 4 records, end_row is 11 and 2 rows are
    // to be appended.
    if (document.view) {
      plan.end_row = std::min(view_rows - 1, last_record_row);
    } else {
      plan.end_row = last_record_row;
      if (last_record_row >= document.rows.size()) {
        plan.appended_rows = last_record_row + 1 - document.rows.size();
      }
    }
  }

  // The address of this shared empty text is how the loop below tells a missing field from a real
  // one.
  static const std::string kEmpty;
  const size_t stored_rows = document.rows.size();
  // Room for the whole block, up to a bound: a value filled into a large selection may
  // change few of its cells.
  const size_t block_cells =
      (plan.end_row - plan.start_row + 1) * (plan.end_col - plan.start_col + 1);
  // The bound of 2^20 keeps a fill over a huge selection from reserving room for cells that may
  // not change.
  plan.changes.reserve(std::min<size_t>(block_cells, size_t{1} << 20));
  for (size_t view_row = plan.start_row; view_row <= plan.end_row; ++view_row) {
    const size_t row = document.stored_row(view_row);
    clipboard::Record& record = fill ? records[0] : records[view_row - plan.start_row];
    // Without a view, rows past the end are the ones to append, each of empty cells.
    const size_t length = row < stored_rows ? document.rows.cell_count(row) : columns;
    for (size_t col = plan.start_col; col <= plan.end_col && col < length; ++col) {
      const size_t field = fill ? 0 : col - plan.start_col;
      // A record shorter than the block gives the empty text for its missing fields, so the paste
      // clears those cells.
      const std::string& text = field < record.size() ? record[field] : kEmpty;
      const std::string_view old = row < stored_rows ? document.rows.cell(row, col) : "";
      // Cells that already hold the text make no change, so an empty plan means the paste changes
      // nothing.
      if (old == text) continue;
      // A block's field goes to one cell only; the fill value goes to every cell.
      plan.changes.push_back(
          {row, col, std::string(old), fill || &text == &kEmpty ? text : std::move(record[field])});
    }
  }
  return plan;
}

// The block bounds of copy_range and cut_range, read in their order.
struct RangeBounds {
  uint64_t start_row, end_row, start_col, end_col;
};

RangeBounds read_bounds(const Call& call) {
  Arguments arguments(call);
  RangeBounds bounds{};
  bounds.start_row = arguments.index("startRow");
  bounds.end_row = arguments.index("endRow");
  bounds.start_col = arguments.index("startCol");
  bounds.end_col = arguments.index("endCol");
  return bounds;
}

clipboard::Block resolve(const model::CsvDocument& document, const RangeBounds& bounds) {
  return clipboard::resolve_block(document, bounds.start_row, bounds.end_row, bounds.start_col,
                                  bounds.end_col);
}

}  // namespace

Outcome copy_range(const Call& call) {
  const RangeBounds bounds = read_bounds(call);
  return with_document(call, [&](model::CsvDocument& document) {
    // A large block's text is long: it is written as JSON straight away.
    std::string reply;
    append_json_string(reply, clipboard::clipboard_text(document, resolve(document, bounds)));
    return Outcome::json(std::move(reply));
  });
}

Outcome cut_range(const Call& call) {
  const RangeBounds bounds = read_bounds(call);
  // Both sets of arguments are read before with_document, outside the document's lock.
  const ContentBounds content = read_content_bounds(Arguments(call));
  return with_document(call, [&](model::CsvDocument& document) {
    const clipboard::Block block = resolve(document, bounds);
    std::string tsv = clipboard::clipboard_text(document, block);
    std::vector<model::CellChange> changes;
    if (block.has_cells()) {
      for (size_t view_row = block.first_row; view_row < block.end_row; ++view_row) {
        const size_t row = document.stored_row(view_row);
        const size_t length = document.rows.cell_count(row);
        for (size_t col = block.first_col; col <= block.last_col && col < length; ++col) {
          const std::string_view cell = document.rows.cell(row, col);
          // Only non-empty cells become changes. A block that holds only empty cells replies cut
          // false, but still returns its text.
          if (!cell.empty()) changes.push_back({row, col, std::string(cell), ""});
        }
      }
    }
    const bool cut = !changes.empty();
    if (cut) {
      const std::vector<model::CellWrite> writes = new_texts(changes);
      // The writes are prepared first and then committed together with the edit that records the
      // old texts.
      model::PreparedCells prepared(document.rows, writes);
      commit_prepared(document, prepared, model::CellsChanged{std::move(changes)});
    }
    return Outcome::json(Reply()
                             .flag("cut", cut)
                             .text("tsv", tsv)
                             .table_content(document.rows, content)
                             .history(history_state(document))
                             .done());
  });
}

Outcome paste_range(const Call& call) {
  Arguments arguments(call);
  const uint64_t sel_start_row = arguments.index("selStartRow");
  const uint64_t sel_end_row = arguments.index("selEndRow");
  const uint64_t sel_start_col = arguments.index("selStartCol");
  const uint64_t sel_end_col = arguments.index("selEndCol");
  const std::string text = arguments.text("text");
  const ContentBounds content = read_content_bounds(arguments);
  return with_document(call, [&](model::CsvDocument& document) {
    std::vector<clipboard::Record> records = clipboard::parse_clipboard_records(text);
    PastePlan plan =
        plan_paste(document, records, sel_start_row, sel_end_row, sel_start_col, sel_end_col);
    const size_t count = plan.changes.size();
    if (count > 0) {
      // Rows are appended only when some cell changes, so nothing is left to take back
      // when none does.
      std::vector<model::Edit> inserted;
      // The one extra slot is for the cell changes, which follow the inserted rows when they are
      // batched.
      inserted.reserve(plan.appended_rows + 1);
      for (size_t i = 0; i < plan.appended_rows; ++i) {
        // rows.size() is still the size before the paste here, since rows are only added on
        // commit, so the inserted indexes run consecutively from the old end.
        inserted.push_back(
            model::InsertRow{std::vector<std::string>(document.width()), document.rows.size() + i});
      }
      const std::vector<model::CellWrite> writes = new_texts(plan.changes);
      model::PreparedCells prepared(document.rows, writes, plan.appended_rows, document.width());
      model::Edit edit = model::CellsChanged{std::move(plan.changes)};
      // The inserts go before the cell changes in one Batch, so the appended rows exist before
      // their cells are written.
      if (!inserted.empty()) {
        inserted.push_back(std::move(edit));
        edit = model::Batch{std::move(inserted)};
      }
      commit_prepared(document, prepared, std::move(edit));
    }
    const bool pasted = count > 0;
    // When nothing is pasted, all four reported bounds are the selection's start, a block of one
    // cell.
    return Outcome::json(Reply()
                             .flag("pasted", pasted)
                             .number("count", count)
                             .table_content(document.rows, content)
                             .history(history_state(document))
                             .number("start_row", pasted ? uint64_t{plan.start_row} : sel_start_row)
                             .number("start_col", pasted ? uint64_t{plan.start_col} : sel_start_col)
                             .number("end_row", pasted ? uint64_t{plan.end_row} : sel_start_row)
                             .number("end_col", pasted ? uint64_t{plan.end_col} : sel_start_col)
                             .done());
  });
}

}  // namespace rowlark::commands
