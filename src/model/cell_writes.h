#pragma once
// Writing many changed cells at once, for the commands that change cells in bulk. The
// new rows are made in full before the document changes, so that running out of memory
// on the way leaves the document as it was.

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "model/csv_cache.h"
#include "model/edit.h"
#include "rows/row_store.h"

namespace rowlark::model {

struct CellWrite {
  size_t row = 0;
  size_t col = 0;  // below the row's length (a row to append has `width` cells)
  std::string_view text;
};

// New records for every row that `writes` change, each row made once however many of
// its cells change (writes to one row must be next to each other). Rows from
// rows.size() on are rows to append: `appended` rows of `width` empty cells, with the
// writes to them. Throws std::bad_alloc, leaving the store as it was, when memory runs
// out; the records not put in place are freed with the object.
class PreparedCells {
 public:
  PreparedCells(rows::RowStore& rows, std::span<const CellWrite> writes, size_t appended = 0,
                size_t width = 0);
  ~PreparedCells();
  PreparedCells(const PreparedCells&) = delete;
  PreparedCells& operator=(const PreparedCells&) = delete;

  // Appends the new rows and puts the changed ones in place (freeing their old records).
  // Cannot fail.
  void commit() noexcept;

 private:
  void release() noexcept;  // frees the records not put in place

  rows::RowStore& rows_;
  std::vector<std::pair<size_t, rows::RowHandle>> changed_;  // existing rows
  std::vector<rows::RowHandle> appended_;
  bool committed_ = false;
};

// The replace of every occurrence of `find` by `replacement` in every cell, as an edit whose
// new rows are made but not yet in place (history::apply_edit puts them there): each changed
// row made straight from its record, once. Its count is 0 and it holds no rows when nothing
// changes. Throws std::bad_alloc, leaving the store as it was, when memory runs out.
ReplaceAll prepare_replace_all(rows::RowStore& rows, std::string_view find,
                               std::string_view replacement, bool case_sensitive);

// Makes room for one more edit on the undo stack, so that record_edit, which then only
// moves the edit in, cannot run out of memory after the rows have changed.
void reserve_history(model::CsvDocument& document);

}  // namespace rowlark::model
