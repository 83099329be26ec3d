#pragma once
// The filter commands and their reply, FilterResult. Filters are no document content:
// setting or clearing one records no edit and leaves the dirty flag alone.

#include <cstdint>
#include <string>
#include <vector>

#include "commands/command_support.h"
#include "commands/row_copies.h"
#include "model/csv_cache.h"

namespace rowlark::commands {

struct FilterResult {
  uint64_t filtered_total = 0;          // the view's length; the row count without a view
  uint64_t total_rows = 0;              // stored rows
  RowCopies initial_rows;               // the first 50 view rows
  CutCells cut_cells{ContentBounds{}};  // of the initial rows, listed when bounds were given
  std::vector<size_t> initial_indices;  // their stored rows
  std::vector<size_t> filter_columns;   // the filtered columns, in the order set
};

// Copies what the reply needs from the document (call with the lock held).
FilterResult build_filter_result(const model::CsvDocument& document,
                                 const ContentBounds& bounds = {});
// The JSON object, fields in the order above.
std::string serialize_filter_result(const FilterResult& result);

Outcome set_filter(const Call& call);
Outcome clear_filter(const Call& call);
Outcome clear_all_filters(const Call& call);
Outcome get_filter_state(const Call& call);

}  // namespace rowlark::commands
