#include "model/sort_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "rows/memory_order.h"
#include "support/allocations.h"

namespace rowlark::model {
namespace {

// A table of one column (and a second one, so that the sort column is not the last).
rows::RowStore column(const std::vector<std::string>& cells) {
  rows::RowStore rows;
  for (const std::string& cell : cells) {
    const std::vector<std::string> row{"x", cell};
    rows.push_back(rows.make_row(row));
  }
  return rows;
}

// The column's cells in the sorted order, joined by '|'.
std::string sorted(const std::vector<std::string>& cells, bool ascending) {
  const rows::RowStore rows = column(cells);
  std::string shown;
  for (size_t row : sorted_row_order(rows, 1, ascending)) {
    if (!shown.empty()) shown += '|';
    shown += cells[row];
  }
  return shown;
}

TEST(ReadNumber, TakesThePlainFloatSyntaxOnly) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  const std::vector<Case> cases = {
      {"0", 0.0},
      {"-5", -5.0},
      {"+3.5", 3.5},
      {"3.5e2", 350.0},
      {"1E-3", 0.001},
      {"2e+2", 200.0},
      {"1.", 1.0},
      {".5", 0.5},
      {"00012", 12.0},
      {"0.1", 0.1},  // the nearest double, as a plain reading gives it
      {"inf", inf},
      {"-Infinity", -inf},
      {"+INF", inf},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1" + std::string(400, '0'), inf},
      {"1e-400", 0.0},
      {"0." + std::string(400, '0') + "1", 0.0},
      {"0.00001e-320", 0.0},
      {"5e-324", std::numeric_limits<double>::denorm_min()},
      {"1e99999999999999999999", inf},
      {"", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1,000", std::nullopt},
      {"1_000", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"++1", std::nullopt},
      {"infin", std::nullopt},
      {"nan(1)", std::nullopt},
      {"in", std::nullopt},
      {"\xD9\xA1", std::nullopt},  // an Arabic-Indic digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const std::optional<double> value = read_number(c.text);
    ASSERT_EQ(value.has_value(), c.value.has_value());
    if (value) {
      EXPECT_EQ(*value, *c.value);
    }
  }
  EXPECT_TRUE(std::isnan(*read_number("NaN")));
  EXPECT_TRUE(std::isnan(*read_number("-nan")));
  EXPECT_TRUE(std::signbit(*read_number("-1e-400")));
}

TEST(ColumnIsNumeric, EveryTrimmedCellEmptyOrANumber) {
  struct Case {
    std::vector<std::string> cells;
    bool numeric;
  };
  const std::vector<Case> cases = {
      {{"10", "9", "", "100"}, true},
      {{"-5", "3.5e2", "inf", "0"}, true},
      {{" 5 ",
        "\xC2\xA0"
        "3"},
       true},  // trimmed before reading
      {{"", " ", "\t"}, true},
      {{"nan", "1"}, true},
      {{"1,000", "2"}, false},
      {{"1", "2", "x"}, false},
      {{"5 kg"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cells.front());
    EXPECT_EQ(column_is_numeric(column(c.cells), 1), c.numeric);
  }
  EXPECT_TRUE(column_is_numeric(column({"a", "b"}), 7));  // a column past every row: all empty
}

TEST(SortedRowOrder, OrdersNumbersTextsAndEmptyCells) {
  struct Case {
    std::vector<std::string> cells;
    std::string ascending, descending;
  };
  const std::vector<Case> cases = {
      {{"10", "9", "", "100"}, "9|10|100|", "100|10|9|"},
      {{"b", "A", "a", "B"}, "A|a|b|B", "b|B|A|a"},
      {{"1,000", "2", "10"}, "1,000|10|2", "2|10|1,000"},
      {{"-5", "3.5e2", "inf", "0"}, "-5|0|3.5e2|inf", "inf|3.5e2|0|-5"},
      // Equal values and equal lower-case forms keep their stored order both ways.
      {{"1.0", "1", "-0", "0", "1e0"}, "-0|0|1.0|1|1e0", "1.0|1|1e0|-0|0"},
      // Empty and blank cells last, in stored order, in both directions.
      {{"", "b", " ", "a", "\t"}, "a|b|| |\t", "b|a|| |\t"},
      // Leading blanks take part in a text comparison: a blank sorts before letters.
      {{"b", " c", "a"}, " c|a|b", "b|a| c"},
      // A prefix goes first; bytes compare unsigned (non-ASCII after ASCII).
      {{"ab", "\xC3\xA9", "a", "abc", "z"}, "a|ab|abc|z|\xC3\xA9", "\xC3\xA9|z|abc|ab|a"},
      // Full lower-case forms: capital and small E acute are one letter, and so are the
      // capital and the small sharp s (kept in stored order).
      {{"\xC3\xA9"
        "b",
        "\xC3\x89"
        "a",
        "\xE1\xBA\x9E", "\xC3\x9F"},
       "\xE1\xBA\x9E|\xC3\x9F|\xC3\x89"
       "a|\xC3\xA9"
       "b",
       "\xC3\xA9"
       "b|\xC3\x89"
       "a|\xE1\xBA\x9E|\xC3\x9F"},
      // Texts longer than the 8 bytes of one key step.
      {{"common-prefix-B", "Common-Prefix-a", "common-prefix", "common-prefix-b"},
       "common-prefix|Common-Prefix-a|common-prefix-B|common-prefix-b",
       "common-prefix-B|common-prefix-b|Common-Prefix-a|common-prefix"},
      // Bytes below the letters, NUL among them, compare as they are.
      {{std::string("a\0b", 3), "a", std::string("a\0", 2), "a-"},
       std::string("a|a\0|a\0b|a-", 11),
       std::string("a-|a\0b|a\0|a", 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ascending);
    EXPECT_EQ(sorted(c.cells, true), c.ascending);
    EXPECT_EQ(sorted(c.cells, false), c.descending);
  }
}

// A numeric column may hold cells that pass the trimmed test but have no value as they
// stand (blanks around a number) or read as nan: they go after the numbers and before
// the empty cells, in stored order, so the sort is still a permutation.
TEST(SortedRowOrder, PlacesNumericCellsWithoutAValueBetweenNumbersAndEmptyCells) {
  const std::vector<std::string> cells = {" 5 ",
                                          "3",
                                          "",
                                          "nan",
                                          "1",
                                          "\xC2\xA0"
                                          "2",
                                          "-NaN",
                                          "0"};
  EXPECT_EQ(sorted(cells, true),
            "0|1|3| 5 |nan|\xC2\xA0"
            "2|-NaN|");
  EXPECT_EQ(sorted(cells, false),
            "3|1|0| 5 |nan|\xC2\xA0"
            "2|-NaN|");
}

TEST(SortedRowOrder, FewerThanTwoRows) {
  EXPECT_EQ(sorted({}, true), "");
  EXPECT_EQ(sorted({"x"}, false), "x");
}

// Random columns of every kind, at sizes on both sides of the thresholds where the sort
// changes method (short runs, radix passes, parallel groups): the result must be the
// stable order of compare_rows. With a strict weak ordering that order is unique, so
// checking each neighbouring pair (in order, and equal ones by stored index) decides it.
enum class Kind { kNumbers, kTexts, kCrowdedNumbers, kCrowdedTexts };

// Crowded columns share their leading bytes (or a number's leading bits), so that one
// group holds most rows and is split again.
std::string random_cell(std::mt19937_64& random, Kind kind) {
  static const std::vector<std::string> numeric_cells = {
      "0",       "-0",  "1",    "1.0", "10",      "9", "-5",
      "3.5e2",   "inf", "-inf", "nan", " 5 ",     "",  " ",
      "1e400",   "0.5", ".5",   "+2",  "-1e-400", "7", "12345678901234567890",
      "\xC2\xA0"};
  static const std::vector<std::string> pieces = {"a",
                                                  "A",
                                                  "b",
                                                  "B",
                                                  "z",
                                                  " ",
                                                  "-",
                                                  "0",
                                                  "9",
                                                  std::string(1, '\0'),
                                                  "\xC3\xA9",
                                                  "\xC3\x89",
                                                  "\xC3\x9F",
                                                  "\xE1\xBA\x9E",
                                                  "\xCE\xA3",
                                                  "\xC4\xB0",
                                                  "\xE4\xB8\xAD",
                                                  "same-long-prefix-"};
  if (kind == Kind::kCrowdedNumbers) {
    if (random() % 50 == 0) return random() % 2 ? "" : " 1030 ";
    return std::to_string(1024 + random() % 64) + (random() % 2 ? ".5" : "");
  }
  if (kind == Kind::kCrowdedTexts) {
    std::string cell = random() % 2 ? "2024-" : "2024_";
    for (size_t i = random() % 8; i > 0; --i) cell += pieces[random() % pieces.size()];
    return cell;
  }
  if (kind == Kind::kNumbers) {
    if (random() % 4 == 0) return std::to_string(static_cast<int64_t>(random() % 2001) - 1000);
    return numeric_cells[random() % numeric_cells.size()];
  }
  std::string cell;
  const size_t length = random() % 6;
  for (size_t i = 0; i < length; ++i) cell += pieces[random() % pieces.size()];
  return cell;
}

void expect_stable_sorted(const rows::RowStore& rows, bool numeric, bool ascending,
                          const std::vector<size_t>& order) {
  ASSERT_EQ(order.size(), rows.size());
  std::vector<size_t> seen = order;
  std::sort(seen.begin(), seen.end());
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i) << "not a permutation";
  for (size_t k = 1; k < order.size(); ++k) {
    const size_t a = order[k - 1], b = order[k];
    ASSERT_FALSE(compare_rows(rows, 1, numeric, ascending, b, a)) << "position " << k;
    if (!compare_rows(rows, 1, numeric, ascending, a, b)) {
      ASSERT_LT(a, b) << "equal rows out of stored order at position " << k;
    }
  }
}

TEST(SortedRowOrder, IsTheStableOrderOfCompareRows) {
  std::mt19937_64 random(20240611);
  for (size_t size : {2, 31, 32, 33, 700, 5000, 140000, 300000}) {
    for (Kind kind : {Kind::kNumbers, Kind::kTexts, Kind::kCrowdedNumbers, Kind::kCrowdedTexts}) {
      if (size == 300000 && (kind == Kind::kNumbers || kind == Kind::kTexts)) continue;
      std::vector<std::string> cells(size);
      for (std::string& cell : cells) cell = random_cell(random, kind);
      const rows::RowStore rows = column(cells);
      const bool numeric = column_is_numeric(rows, 1);
      EXPECT_EQ(numeric, kind == Kind::kNumbers || kind == Kind::kCrowdedNumbers);
      for (bool ascending : {true, false}) {
        SCOPED_TRACE(std::to_string(size) + " kind " + std::to_string(static_cast<int>(kind)) +
                     (ascending ? " ascending" : " descending"));
        const std::vector<size_t> order = sorted_row_order(rows, 1, ascending);
        expect_stable_sorted(rows, numeric, ascending, order);
        if (size <= 5000) {
          std::vector<size_t> expected(size);
          std::iota(expected.begin(), expected.end(), 0);
          std::stable_sort(expected.begin(), expected.end(), [&](size_t a, size_t b) {
            return compare_rows(rows, 1, numeric, ascending, a, b);
          });
          EXPECT_EQ(order, expected);
        }
      }
    }
  }
}

// Runs of equal cells longer than the sort takes in one piece: such a run is split by its
// rows, and one whose texts agree past the first key is keyed again as a whole. Ties in
// letter case or number form must still keep their stored order.
TEST(SortedRowOrder, LongRunsOfEqualCellsKeepTheStoredOrder) {
  const std::vector<std::vector<std::string>> columns = {
      {"\xC3\x84rger-und-noch-viel-mehr-Text", "\xC3\xA4rger-und-noch-viel-mehr-text", "x"},
      {"Same-Prefix-Of-Many-Bytes-A", "same-prefix-of-many-bytes-a", "same-prefix-of-many-bytes"},
      {"1.5", "1.50", "-0", "0", " 2"},
  };
  std::mt19937_64 random(7);
  for (const auto& values : columns) {
    std::vector<std::string> cells(400000);
    for (std::string& cell : cells) cell = values[random() % values.size()];
    const rows::RowStore rows = column(cells);
    const bool numeric = column_is_numeric(rows, 1);
    for (bool ascending : {true, false}) {
      SCOPED_TRACE(values[0] + (ascending ? " ascending" : " descending"));
      expect_stable_sorted(rows, numeric, ascending, sorted_row_order(rows, 1, ascending));
    }
  }
}

// Rows that a sort has moved are keyed in the order their records lie in memory, both
// passes: the result must be the one the stored order gives (equal keys, met out of stored
// order, by their rows), the lists of empty and unordered cells in stored order too. A
// column of texts is first tried as numbers; a memory order that only the caller holds gives
// its handles' pages back as it is read, and keeps its rows list whole.
TEST(SortedRowOrder, KeyingInMemoryOrderGivesTheSameOrder) {
  std::mt19937_64 random(11);
  for (size_t size : {700, 200000}) {
    for (Kind kind : {Kind::kNumbers, Kind::kTexts, Kind::kCrowdedNumbers, Kind::kCrowdedTexts}) {
      std::vector<std::string> cells(size);
      for (std::string& cell : cells) cell = random_cell(random, kind);
      rows::RowStore rows = column(cells);
      std::shuffle(rows.handles().begin(), rows.handles().end(), random);
      const rows::SharedMemoryOrder shared =
          std::make_shared<rows::MemoryOrder>(rows::memory_order_always(rows));
      const rows::SharedMemoryOrder other_reader = shared;  // so nothing is given back
      for (bool ascending : {true, false}) {
        SCOPED_TRACE(std::to_string(size) + " kind " + std::to_string(static_cast<int>(kind)) +
                     (ascending ? " ascending" : " descending"));
        const std::vector<size_t> expected = sorted_row_order(rows, 1, ascending);
        EXPECT_EQ(sorted_order(rows, 1, ascending, shared).to_vector(), expected);
        const rows::SharedMemoryOrder own =
            std::make_shared<rows::MemoryOrder>(rows::memory_order_always(rows));
        EXPECT_EQ(sorted_order(rows, 1, ascending, own).to_vector(), expected);
        EXPECT_TRUE(std::equal(own->rows.begin(), own->rows.end(), shared->rows.begin(),
                               shared->rows.end()));
      }
    }
  }
}

// Running out of memory while the sorting threads share out the large groups (each split
// again takes tables of its own) fails the sort; the threads still waiting for work must
// learn of it and end, not wait for good for the one that failed.
TEST(SortedRowOrder, RunningOutOfMemoryFailsTheSortInsteadOfHangingIt) {
  // Enough rows for two threads, and numbers so close that they all share one group,
  // which is then split again.
  std::vector<std::string> cells(140000);
  for (size_t i = 0; i < cells.size(); ++i)
    cells[i] = "1.5" + std::to_string(1000000 + i * 7919 % cells.size());
  const rows::RowStore rows = column(cells);
  size_t allocations = 0;
  {
    testing::AllocationCounter counter;
    sorted_row_order(rows, 1, true);
    allocations = counter.stats().count;
  }
  // Every one of the first allocations (keying, grouping and splitting come first), then
  // a sample of the rest, which would make the test take minutes under the sanitizers.
  for (size_t failing = 0; failing < allocations; failing += failing < 200 ? 1 : 16) {
    SCOPED_TRACE(failing);
    auto sort = std::async(std::launch::async, [&] {
      testing::AllocationFailure failure(failing);
      try {
        sorted_row_order(rows, 1, true);
      } catch (const std::bad_alloc&) {
      }
    });
    if (sort.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the sort hangs after allocation " << failing << " failed";
      std::abort();  // its threads cannot be joined
    }
  }
}

}  // namespace
}  // namespace rowlark::model
