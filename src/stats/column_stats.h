#pragma once
// Column statistics: how many cells of a column hold a value, whether the values are
// numbers and, for numbers, their summary; for every column the distinct values and the
// most frequent ones. Only reads the document.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/csv_cache.h"

namespace rowlark::stats {

struct TopValue {
  std::string value;  // the cell's full text
  uint64_t freq = 0;  // cells of the range holding exactly that text
};

// The summary of one column over a range of view rows.
struct ColumnStats {
  uint64_t column = 0;
  std::string name;  // the header; "" when the column is not in the document
  bool numeric = false;
  uint64_t count = 0;    // cells whose trimmed text is not empty
  uint64_t missing = 0;  // the others, and cells past a row's end
  // Absent for a text column, and `standard_deviation` with fewer than two values. A
  // present value may be infinite or not a number (an overflowing sum): the reply
  // writes those as null too.
  std::optional<double> mean, median, min, max, standard_deviation, sum;
  uint64_t unique = 0;        // distinct texts of the values
  std::vector<TopValue> top;  // at most 3, in compare_top_values order
};

// The view rows [start, end) that a range covers.
struct RowRange {
  size_t start = 0;
  size_t end = 0;
};
// Both ends given: the rows between them, both included, clamped to `view_length`;
// otherwise (none or only one given) all rows.
RowRange describe_range(size_t view_length, std::optional<uint64_t> start_row,
                        std::optional<uint64_t> end_row);

// The number a value stands for, or none: after trimming, a decimal number (optional
// sign, digits with an optional point, optional exponent) or the same with thousands
// groups ("1,234.5"); zero-padded texts ("007", "-05", "01.5") stay text, and so do
// infinities, not-a-number and values that overflow ("1e999").
std::optional<double> parse_number(std::string_view text);

// Whether `a` goes before `b` in `top`: higher frequency first, then the text in byte
// order (a prefix first).
bool compare_top_values(const TopValue& a, const TopValue& b);

// The same order for a text held by `freq_a` cells and one held by `freq_b`, whose texts
// `text_a()` and `text_b()` give: they are asked only when the frequencies are equal, since
// reading a cell can be dear.
template <typename TextA, typename TextB>
bool top_value_before(uint64_t freq_a, TextA&& text_a, uint64_t freq_b, TextB&& text_b) {
  if (freq_a != freq_b) return freq_a > freq_b;
  // string_view compares bytes as unsigned char, a prefix first.
  return std::string_view(text_a()) < std::string_view(text_b());
}

// Summarises column `col` over the view rows of `range` (see describe_range); with
// `force_text` the column is reported as text whatever its values. A column past the
// last has every cell missing.
ColumnStats describe_column(const model::CsvDocument& document, uint64_t col, RowRange range,
                            bool force_text);

}  // namespace rowlark::stats
