#pragma once
// Search and replace over the stored rows (hidden rows included); headers are never
// searched. Row numbers taken and given are stored-row indices.

#include <cstddef>
#include <string_view>
#include <vector>

#include "commands/command_support.h"
#include "model/cell_search.h"

namespace rowlark::commands {

// One found cell: its stored row and its column.
using SearchMatch = model::CellPosition;

// search_csv answers the array of SearchMatch. Given `from` (and optionally `count`, at
// most 2^20, default 65,536) it answers a slice of the match list instead, which the
// document keeps until its content changes or another query is searched this way:
// {total, id, from, count, cells} (see slice_json); the same `id` means the same list.
Outcome search_csv(const Call& call);

// The compact form packs rows and columns into 32 bits each.
inline constexpr const char* kTooLargeToPack = "The table is too large to search";
Outcome replace_one(const Call& call);
Outcome replace_all(const Call& call);

}  // namespace rowlark::commands
