#pragma once
// Inside the statistics module and its tests only: the counting of distinct texts, on its
// own, and the plain number texts that are counted by their numbers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stats/column_stats.h"

namespace rowlark::stats {

// The number of distinct texts among `values` and the first three in top order.
std::pair<uint64_t, std::vector<TopValue>> top_values(std::span<const std::string_view> values);

// A number text of the plain form -?(0|[1-9][0-9]*)(\.[0-9]+)? with at most 15 digits (the
// lone "0" before a point not counted), exactly as the cell holds it: its number and its
// count of digits after the point name the text, which plain_text gives back.
struct PlainNumber {
  double value = 0;  // what parse_number gives
  uint8_t fraction_digits = 0;
};
std::optional<PlainNumber> read_plain_number(std::string_view text);
std::string plain_text(PlainNumber number);

}  // namespace rowlark::stats
