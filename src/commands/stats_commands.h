#pragma once
// Column statistics for the page's statistics dialog.

#include <optional>
#include <string>

#include "commands/command_support.h"
#include "stats/column_stats.h"

namespace rowlark::commands {

// Appends a statistic as a JSON number in the shortest form that reads back to the same
// value (a whole value below 10^16 with ".0", as 3.0), or null when absent or not finite.
void append_json_statistic(std::string& out, std::optional<double> value);

// The JSON text of a ColumnStats record.
std::string serialize_column_stats(const stats::ColumnStats& stats);

// describe_column: `col`, optional `startRow`, `endRow`, `forceText` → ColumnStats.
Outcome describe_column(const Call& call);

}  // namespace rowlark::commands
