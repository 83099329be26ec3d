#pragma once
// Inside the statistics module and its tests only: the counting of distinct texts, on its
// own.

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "stats/column_stats.h"

namespace rowlark::stats {

// The number of distinct texts among `values` and the first three in top order.
std::pair<uint64_t, std::vector<TopValue>> top_values(std::span<const std::string_view> values);

}  // namespace rowlark::stats
