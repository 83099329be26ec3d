// The number rule, the order of top values, the row range and the numeric summary of
// column statistics.

#include "stats/column_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "stats/column_stats_internal.h"

namespace rowlark::stats {
namespace {

TEST(ParseNumber, Table) {
  const struct {
    std::string_view text;
    std::optional<double> number;
  } cases[] = {
      // plain decimals
      {"0", 0.0},
      {"0.5", 0.5},
      {"-0.5", -0.5},
      {"0e5", 0.0},
      {"1e3", 1000.0},
      {"2E-2", 0.02},
      {".5", 0.5},
      {"5.", 5.0},
      {"+2", 2.0},
      {"1234.", 1234.0},
      {" 42\t", 42.0},
      {"\xC2\xA0"
       "7\xE3\x80\x80",
       7.0},            // no-break and ideographic spaces around
      {"1e-400", 0.0},  // underflows to a finite zero
      {"1.7976931348623157e308", 1.7976931348623157e308},
      // not numbers
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1 2", std::nullopt},
      {"--1", std::nullopt},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"-Infinity", std::nullopt},
      {"NaN", std::nullopt},
      {"1e999", std::nullopt},
      {"-1e999", std::nullopt},
      {"\xEF\xBC\x91", std::nullopt},  // a full-width digit one
      // zero-padded codes
      {"007", std::nullopt},
      {"01.5", std::nullopt},
      {"-05", std::nullopt},
      {"+00", std::nullopt},
      // thousands groups
      {"1,234.5", 1234.5},
      {"-1,234", -1234.0},
      {"+12,345,678", 12345678.0},
      {"0,123", 123.0},
      {"999,999.25", 999999.25},
      {"1,23", std::nullopt},
      {"1234,567", std::nullopt},
      {"1,2345", std::nullopt},
      {",123", std::nullopt},
      {"1,,234", std::nullopt},
      {"1,234,", std::nullopt},
      {"1,234.", std::nullopt},
      {"1,234.5.6", std::nullopt},
      {"1,234e5", std::nullopt},
      {"1,234.5e2", std::nullopt},
      {"12", 12.0},
  };
  for (const auto& c : cases) {
    const std::optional<double> got = parse_number(c.text);
    EXPECT_EQ(got.has_value(), c.number.has_value()) << c.text;
    if (got && c.number) {
      EXPECT_EQ(*got, *c.number) << c.text;
    }
  }
  EXPECT_TRUE(std::signbit(*parse_number("-0")));
  EXPECT_TRUE(std::signbit(*parse_number("-1e-400")));
}

// Short decimals take a fast path; every value must be the correctly rounded one, bit
// for bit, as a full conversion gives it.
TEST(ParseNumber, AgreesWithAFullConversion) {
  std::mt19937_64 random(3);
  for (int i = 0; i < 200000; ++i) {
    std::string text = random() % 4 == 0 ? "-" : "";
    const int digits = 1 + static_cast<int>(random() % 18);
    const int point = static_cast<int>(random() % (digits + 1));
    // No leading zero before another digit: those are codes, not numbers.
    text += std::to_string(1 + random() % 9);
    for (int d = 1; d < digits; ++d) {
      if (d == point) text += '.';
      text += static_cast<char>('0' + random() % 10);
    }
    if (random() % 3 == 0) text += "e" + std::to_string(static_cast<int>(random() % 60) - 30);
    double want = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), want);
    ASSERT_EQ(result.ec, std::errc()) << text;
    const std::optional<double> got = parse_number(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(std::memcmp(&*got, &want, sizeof want), 0) << text << ": " << *got << " vs " << want;
  }
}

TEST(TopValues, CountsTextsAndOrdersTiesByBytes) {
  const std::string_view values[] = {"b", "ab", "a", "b", "a", "ab", "\xC3\xA9", "a", "5", " 5"};
  const auto [unique, top] = top_values(values);
  EXPECT_EQ(unique, 6u);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].value, "a");
  EXPECT_EQ(top[0].freq, 3u);
  EXPECT_EQ(top[1].value, "ab");  // before "b" at equal frequency; "a" is a prefix of it
  EXPECT_EQ(top[2].value, "b");
  EXPECT_EQ(top_values({}).first, 0u);
  EXPECT_TRUE(top_values({}).second.empty());

  // Bytes compare unsigned: a non-ASCII letter goes after every ASCII one.
  EXPECT_TRUE(compare_top_values({"z", 1}, {"\xC3\xA9", 1}));
  EXPECT_TRUE(compare_top_values({"a", 1}, {"ab", 1}));
  EXPECT_FALSE(compare_top_values({"ab", 1}, {"a", 1}));
  EXPECT_TRUE(compare_top_values({"z", 2}, {"a", 1}));
  EXPECT_FALSE(compare_top_values({"a", 1}, {"a", 1}));
}

// Texts of up to 7 bytes are counted by their bytes alone, so two texts that differ in
// any byte or in length must never meet: every text of 1 to 8 bytes over NUL, "a" and
// 0xFF, each twice, and one of them once more.
TEST(TopValues, EveryShortTextIsAValueOfItsOwn) {
  std::vector<std::string> texts;
  for (size_t length = 1; length <= 8; ++length) {
    std::string text(length, '\0');
    for (size_t pattern = 0;; ++pattern) {
      size_t digits = pattern;
      for (size_t i = 0; i < length; ++i, digits /= 3) text[i] = "\0a\xFF"[digits % 3];
      if (digits != 0) break;
      texts.push_back(text);
    }
  }
  std::vector<std::string_view> values(texts.begin(), texts.end());
  values.insert(values.end(), texts.begin(), texts.end());
  values.push_back(texts[42]);
  const auto [unique, top] = top_values(values);
  EXPECT_EQ(unique, texts.size());
  ASSERT_FALSE(top.empty());
  EXPECT_EQ(top[0].value, texts[42]);
  EXPECT_EQ(top[0].freq, 3u);
}

TEST(DescribeRange, Table) {
  const struct {
    size_t length;
    std::optional<uint64_t> start, end;
    size_t from, to;
  } cases[] = {
      {10, std::nullopt, std::nullopt, 0, 10},
      {10, 5, std::nullopt, 0, 10},
      {10, std::nullopt, 3, 0, 10},
      {10, 2, 5, 2, 6},
      {10, 5, 2, 2, 6},
      {10, 3, 3, 3, 4},
      {10, 4, 99, 4, 10},
      {10, 12, 20, 10, 10},
      {10, 0, UINT64_MAX, 0, 10},
      {0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const RowRange range = describe_range(c.length, c.start, c.end);
    EXPECT_EQ(range.start, c.from)
        << c.length << " " << c.start.value_or(-1) << " " << c.end.value_or(-1);
    EXPECT_EQ(range.end, c.to) << c.length << " " << c.start.value_or(-1);
  }
}

model::CsvDocument one_column(const std::vector<std::string>& cells) {
  model::CsvDocument document;
  document.headers = {"v"};
  for (const std::string& cell : cells) {
    const std::string_view row[] = {cell};
    document.rows.push_back(document.rows.make_row(row));
  }
  return document;
}

// What a stable ascending sort gives; the sign of each zero matters.
struct SortedAnswer {
  double min, max, median;
};
SortedAnswer by_stable_sort(std::vector<double> numbers) {
  std::stable_sort(numbers.begin(), numbers.end());
  const size_t n = numbers.size();
  return {numbers.front(), numbers.back(),
          n % 2 ? numbers[n / 2] : (numbers[n / 2 - 1] + numbers[n / 2]) * 0.5};
}

bool same(double a, double b) { return a == b && std::signbit(a) == std::signbit(b); }

// Min, max and median are found without sorting; they must be what a stable sort
// gives, down to the sign of a zero.
TEST(DescribeColumn, MinMaxAndMedianAreThoseOfAStableSort) {
  std::mt19937 random(7);
  const char* pool[] = {"0", "-0", "1", "-1", "2.5", "-2.5", "0.0", "-0e3"};
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> cells(1 + random() % 9);
    std::vector<double> numbers;
    for (std::string& cell : cells) {
      cell = pool[random() % std::size(pool)];
      numbers.push_back(*parse_number(cell));
    }
    const model::CsvDocument document = one_column(cells);
    const ColumnStats stats = describe_column(document, 0, {0, cells.size()}, false);
    const SortedAnswer want = by_stable_sort(numbers);
    std::string shown;
    for (const std::string& cell : cells) shown += cell + " ";
    ASSERT_TRUE(stats.numeric) << shown;
    EXPECT_TRUE(same(*stats.min, want.min)) << shown;
    EXPECT_TRUE(same(*stats.max, want.max)) << shown;
    EXPECT_TRUE(same(*stats.median, want.median)) << shown << *stats.median;
  }
}

// A column long enough for several threads, partitions and tables that outgrow a
// thread's own: the answer must be what plain counting and sorting give.
TEST(DescribeColumn, ALargeColumnIsSummarisedAsPlainCountingWould) {
  std::mt19937_64 random(9);
  for (const bool numbers : {true, false}) {
    std::vector<std::string> cells;
    for (int i = 0; i < 400000; ++i) {
      const uint64_t draw = random();
      if (draw % 50 == 0) {
        cells.push_back(draw % 100 == 0 ? "" : " \t");
      } else if (numbers) {
        // Few and many distinct values, short texts and long ones, a zero of each sign.
        const uint64_t pick = draw % 7;
        cells.push_back(pick == 0   ? std::to_string(draw % 40)
                        : pick == 1 ? std::to_string(static_cast<double>(draw % 100000) / 8)
                        : pick == 2
                            ? (draw % 3 ? "-0" : "0")
                            : std::to_string(static_cast<int64_t>(draw % 30000000) - 9000000));
      } else {
        cells.push_back(draw % 3 ? "city" + std::to_string(draw % 11)
                                 : "a longer description " + std::to_string(draw % 90000));
      }
    }
    const model::CsvDocument document = one_column(cells);
    const ColumnStats stats = describe_column(document, 0, {0, cells.size()}, false);

    std::map<std::string, uint64_t> counts;
    std::vector<double> values;
    uint64_t count = 0;
    for (const std::string& cell : cells) {
      if (cell.empty() || cell == " \t") continue;
      ++count;
      ++counts[cell];
      if (numbers) values.push_back(*parse_number(cell));
    }
    std::vector<TopValue> ordered;
    for (const auto& [text, freq] : counts) ordered.push_back({text, freq});
    std::sort(ordered.begin(), ordered.end(), compare_top_values);
    ASSERT_EQ(stats.numeric, numbers);
    EXPECT_EQ(stats.count, count);
    EXPECT_EQ(stats.count + stats.missing, cells.size());
    EXPECT_EQ(stats.unique, counts.size());
    ASSERT_EQ(stats.top.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(stats.top[i].value, ordered[i].value) << i;
      EXPECT_EQ(stats.top[i].freq, ordered[i].freq) << i;
    }
    if (numbers) {
      double sum = -0.0;
      for (const double value : values) sum += value;
      const SortedAnswer sorted = by_stable_sort(values);
      EXPECT_TRUE(same(*stats.sum, sum));
      EXPECT_TRUE(same(*stats.min, sorted.min));
      EXPECT_TRUE(same(*stats.max, sorted.max));
      EXPECT_TRUE(same(*stats.median, sorted.median));
    }
  }
}

TEST(DescribeColumn, SumsFromNegativeZeroInRangeOrder) {
  EXPECT_TRUE(same(*describe_column(one_column({"-0", "-0"}), 0, {0, 2}, false).sum, -0.0));
  EXPECT_TRUE(same(*describe_column(one_column({"-0", "0"}), 0, {0, 2}, false).sum, 0.0));
  // In range order 1e16 + 1 + 1 loses both ones; another order would keep them.
  const ColumnStats stats = describe_column(one_column({"1e16", "1", "1"}), 0, {0, 3}, false);
  EXPECT_EQ(*stats.sum, 1e16);
}

TEST(DescribeColumn, CellsPastARowsEndAreMissing) {
  model::CsvDocument document;
  document.headers = {"a", "b"};
  const std::string_view full[] = {"1", "2"};
  const std::string_view short_row[] = {"3"};
  document.rows.push_back(document.rows.make_row(full));
  document.rows.push_back(document.rows.make_row(short_row));
  const ColumnStats stats = describe_column(document, 1, {0, 2}, false);
  EXPECT_EQ(stats.count, 1u);
  EXPECT_EQ(stats.missing, 1u);
  EXPECT_EQ(*stats.sum, 2.0);
}

}  // namespace
}  // namespace rowlark::stats
