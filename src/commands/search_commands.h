#pragma once
// Search and replace over the stored rows (hidden rows included); headers are never
// searched. Row numbers taken and given are stored-row indices.

#include <cstddef>
#include <string_view>
#include <vector>

#include "commands/cell_search.h"
#include "commands/command_support.h"

namespace rowlark::commands {

// One found cell: its stored row and its column.
using SearchMatch = CellPosition;

// The ReplaceResult record: `count` changed cells, the first rows and the history state.
std::string build_replace_result(const model::CsvDocument& document, size_t count,
                                 const ContentBounds& content = {});

Outcome search_csv(const Call& call);
Outcome replace_one(const Call& call);
Outcome replace_all(const Call& call);

}  // namespace rowlark::commands
