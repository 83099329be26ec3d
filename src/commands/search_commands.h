#pragma once
// Search and replace over the stored rows (hidden rows included); headers are never
// searched. Row numbers taken and given are stored-row indices.

#include <cstddef>
#include <string_view>
#include <vector>

#include "commands/command_support.h"

namespace rowlark::commands {

struct SearchMatch {
  size_t row = 0;  // stored row
  size_t col = 0;
};

// Every cell that contains `query` (text_contains), once, in row-major order; none for
// an empty query. Uses several threads for large tables.
std::vector<SearchMatch> find_matching_cells(const rows::RowStore& rows, std::string_view query,
                                             bool case_sensitive);

// The ReplaceResult record: `count` changed cells, the first rows and the history state.
std::string build_replace_result(const model::CsvDocument& document, size_t count);

Outcome search_csv(const Call& call);
Outcome replace_one(const Call& call);
Outcome replace_all(const Call& call);

}  // namespace rowlark::commands
