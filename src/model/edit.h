#pragma once
// One undoable change to a document, as document data. The history (history/) records,
// applies and reverts these; the document only stores them.
//
// Row indices are stored-row indices; column indices are positions in the headers and
// in every row. An edit owns its texts (or a replace its records), so it can be reverted and
// applied again any number of times.

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "rows/row_order.h"
#include "rows/row_store.h"
#include "rows/text_list.h"

namespace rowlark::model {

// One changed cell: its text before and after.
struct CellChange {
  size_t row = 0;
  size_t col = 0;
  std::string old_value;
  std::string new_value;
};

// A single cell's edit is its change.
using SetCell = CellChange;

struct SetHeader {
  size_t col = 0;
  std::string old_value;
  std::string new_value;
};

struct InsertRow {
  std::vector<std::string> cells;  // the inserted row
  size_t index = 0;                // where it was inserted
};

struct DeleteRow {
  std::vector<std::string> cells;  // the deleted row
  size_t index = 0;                // where it was deleted from
};

// A whole column's texts are kept as one list (one block of bytes, not one string per
// row).
struct AddColumn {
  std::string name;
  rows::TextList values;  // one per stored row
  size_t index = 0;       // the new column's position
};

struct DeleteColumn {
  std::string name;
  rows::TextList values;  // one per stored row ("" where a row had no cell)
  size_t index = 0;
};

struct MoveColumn {
  size_t from = 0;  // before the move
  size_t to = 0;    // the moved column's position after the move
};

struct SortRows {
  rows::RowOrder order;  // order[k]: the row, before the sort, now at position k
};

// A replace keeps its changed rows as whole records, not their texts: the records the rows
// do not have now (the new ones before it is made and while it is undone, the old ones
// while it stands). Making it and taking it back both swap them with the rows' records
// (RowStore::exchange), so neither copies a text nor needs memory.
struct ReplaceAll {
  std::string query;
  std::string replacement;
  bool case_sensitive = false;
  size_t count = 0;  // cells changed
  rows::HeldRows rows;
};

struct CellsChanged {
  std::vector<CellChange> changes;
};

struct Edit;

struct Batch {
  std::vector<Edit> edits;  // in the order their changes were made
};

using EditVariant = std::variant<SetCell, SetHeader, InsertRow, DeleteRow, AddColumn, DeleteColumn,
                                 MoveColumn, SortRows, ReplaceAll, CellsChanged, Batch>;

// A struct rather than an alias so that Batch can hold a list of edits.
struct Edit : EditVariant {
  using EditVariant::EditVariant;
};

}  // namespace rowlark::model
