// The number rule, the order of top values, the row range and the numeric summary of
// column statistics.

#include "stats/column_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "rows/memory_order.h"
#include "stats/column_stats_internal.h"
#include "text/unicode.h"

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

// A plain text is counted by its number and its count of fraction digits alone: the pair
// must give back the very text (so two texts never share a pair) and the number must be
// parse_number's, bit for bit.
TEST(PlainNumber, ThePairGivesBackTheText) {
  std::vector<std::string> plain = {"0",
                                    "-0",
                                    "-0.00",
                                    "0.5",
                                    "-0.5",
                                    "5.4",
                                    "5.40",
                                    "100.000",
                                    "12",
                                    "999999999999999",
                                    "-999999999999999",
                                    "100000000000000",
                                    "0.999999999999999",
                                    "0.000000000000001",
                                    "-0.000000000000000",
                                    "99999999.9999999",
                                    "1.00000000000000",
                                    "9007199.25474099"};
  std::mt19937_64 random(5);
  for (int i = 0; i < 300000; ++i) {
    std::string text = random() % 3 == 0 ? "-" : "";
    const size_t digits = 1 + random() % 15;
    const size_t integer = random() % (digits + 1);  // 0: "0." and the fraction
    if (integer == 0) {
      text += "0";
    } else {
      text += static_cast<char>('1' + random() % 9);
      for (size_t d = 1; d < integer; ++d) text += static_cast<char>('0' + random() % 10);
    }
    if (integer < digits) {
      text += '.';
      // Trailing zeros now and then: they make other texts of the same number.
      const bool zeros = random() % 4 == 0;
      for (size_t d = integer; d < digits; ++d) {
        text += zeros && d + 2 >= digits ? '0' : static_cast<char>('0' + random() % 10);
      }
    }
    plain.push_back(text);
  }
  for (const std::string& text : plain) {
    const std::optional<PlainNumber> number = read_plain_number(text);
    ASSERT_TRUE(number.has_value()) << text;
    EXPECT_EQ(plain_text(*number), text);
    // The digits are those the value rounds to: the pair names the text by itself.
    char room[32];
    const auto written = std::to_chars(room, room + sizeof room, number->value,
                                       std::chars_format::fixed, number->fraction_digits);
    EXPECT_EQ(std::string_view(room, static_cast<size_t>(written.ptr - room)), text);
    const std::optional<double> parsed = parse_number(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(std::memcmp(&*parsed, &number->value, sizeof(double)), 0) << text;
  }

  // Numbers, but in another form: each is counted by its text.
  const char* other_numbers[] = {"+5",
                                 " 5",
                                 "5 ",
                                 "5.",
                                 ".5",
                                 "-.5",
                                 "1e3",
                                 "1E3",
                                 "1,000",
                                 "-1,000.5",
                                 "0e5",
                                 "1234567890123456",
                                 "-1234567890123456",
                                 "12345678901234567",
                                 "0.1234567890123456",
                                 "1.000000000000000",
                                 "1234.",
                                 "\xC2\xA0"
                                 "7"};
  for (const char* text : other_numbers) {
    EXPECT_TRUE(parse_number(text).has_value()) << text;
    EXPECT_FALSE(read_plain_number(text).has_value()) << text;
  }
  const char* no_numbers[] = {"",    "-",   "+",    ".",     "0.",          "007",
                              "00",  "-00", "01.5", "1.5.2", "1-",          "0x1",
                              "--1", "1 2", "inf",  "NaN",   "\xEF\xBC\x91"};
  for (const char* text : no_numbers) EXPECT_FALSE(read_plain_number(text).has_value()) << text;
}

// A number text drawn so that a column has plain texts that differ only in their digits
// ("5.4" and "5.40"), zeros of both signs, values of 15 digits, and texts that are numbers
// in another form, some of them equal in number to plain ones; with few distinct texts
// their frequencies tie.
std::string numeric_text(std::mt19937_64& random, bool few) {
  static const char* pool[] = {"5.4",
                               "5.40",
                               "-0",
                               "0",
                               "0.5",
                               "12",
                               "-0.00",
                               "0.0",
                               "+5",
                               " 5",
                               "5 ",
                               "1,000",
                               "1e3",
                               "5.",
                               "1000",
                               "1000.0",
                               "-12",
                               "999999999999999",
                               "1234567890123456",
                               "12345678901234567",
                               "0.1234567890123456",
                               "99999999.9999999",
                               "-0.000000000000001",
                               ".5",
                               "-1,234.5",
                               "2E-2"};
  const uint64_t draw = random();
  if (few || draw % 3 == 0) return pool[draw % std::size(pool)];
  switch (draw % 5) {
    case 0:
      return std::to_string(static_cast<int64_t>(draw >> 20) % 2000000 - 1000000);
    case 1: {
      char text[32];
      std::snprintf(text, sizeof text, "%.*f", static_cast<int>((draw >> 8) % 4),
                    static_cast<double>(static_cast<int64_t>(draw >> 24) % 200000 - 100000) / 100);
      return text;
    }
    case 2:
      return std::to_string(draw % 1000000000000000);  // up to 15 digits
    case 3:
      return std::to_string((draw >> 4) % 100000) + "e" + std::to_string((draw >> 40) % 5);
    default:
      return std::to_string(draw % 90 + 10) + "." + std::to_string(draw % 1000) + "0";
  }
}

// The summary of `cells` at `rows` as the rule says: each value parsed on its own, summed in
// range order from negative zero, the median of a stable sort; the texts counted by the text
// path (forceText), which keys every text.
void expect_plain_summary(const model::CsvDocument& document,
                          const std::vector<size_t>& stored_rows, RowRange range,
                          const std::string& trace) {
  SCOPED_TRACE(trace);
  const ColumnStats stats = describe_column(document, 0, range, false);
  const ColumnStats texts = describe_column(document, 0, range, true);
  std::vector<double> numbers;
  std::map<std::string_view, uint64_t> counts;
  for (const size_t row : stored_rows) {
    const std::string_view cell = rows::RowStore::cell(document.rows.handle(row), 0);
    if (text::is_blank(cell)) continue;
    numbers.push_back(*parse_number(cell));
    ++counts[cell];
  }
  ASSERT_EQ(stats.count, numbers.size());
  EXPECT_EQ(stats.missing, stored_rows.size() - numbers.size());
  EXPECT_EQ(stats.unique, texts.unique);
  EXPECT_EQ(stats.unique, counts.size());
  ASSERT_EQ(stats.top.size(), texts.top.size());
  for (size_t i = 0; i < texts.top.size(); ++i) {
    EXPECT_EQ(stats.top[i].value, texts.top[i].value) << i;
    EXPECT_EQ(stats.top[i].freq, texts.top[i].freq) << i;
  }
  if (numbers.empty()) {
    EXPECT_FALSE(stats.numeric);
    return;
  }
  ASSERT_TRUE(stats.numeric);
  double sum = -0.0;
  for (const double number : numbers) sum += number;
  const double mean = sum / static_cast<double>(numbers.size());
  const SortedAnswer sorted = by_stable_sort(numbers);
  EXPECT_TRUE(same(*stats.sum, sum));
  EXPECT_TRUE(same(*stats.mean, mean));
  EXPECT_TRUE(same(*stats.min, sorted.min));
  EXPECT_TRUE(same(*stats.max, sorted.max));
  EXPECT_TRUE(same(*stats.median, sorted.median)) << *stats.median << " " << sorted.median;
  if (numbers.size() >= 2) {
    double squares = 0;
    for (const double number : numbers) squares += (number - mean) * (number - mean);
    EXPECT_EQ(*stats.standard_deviation,
              std::sqrt(squares / static_cast<double>(numbers.size() - 1)));
  } else {
    EXPECT_FALSE(stats.standard_deviation.has_value());
  }
}

// Plain texts are counted by their numbers, the others by their texts: together they must
// count exactly as the texts do, over tables from one value to several pieces and groups,
// over ranges and over a view. Texts are few (frequencies tie), many, or all distinct (the
// top is the first three texts in byte order, from any group and of either kind).
TEST(DescribeColumn, NumericColumnsCountTheirTextsAsTheTextPathDoes) {
  std::mt19937_64 random(13);
  // Forms: each number in texts of 0 to 11 fraction digits, all zeros ("7", "7.0", "7.00"),
  // so that texts of one double meet in the same tables.
  enum class Texts { Few, Many, Distinct, Forms };
  for (const size_t size :
       {size_t{1}, size_t{2}, size_t{9}, size_t{2000}, size_t{70000}, size_t{300000}}) {
    for (const Texts texts : {Texts::Few, Texts::Many, Texts::Distinct, Texts::Forms}) {
      std::vector<std::string> cells(size);
      for (size_t i = 0; i < size; ++i) {
        const uint64_t draw = random() % 40;
        const std::string number = std::to_string(i);
        cells[i] = draw == 0   ? ""
                   : draw == 1 ? " \t"
                   : texts == Texts::Forms
                       ? std::to_string(i % 5000) +
                             (i / 5000 % 12 ? "." + std::string(i / 5000 % 12, '0') : "")
                   : texts != Texts::Distinct ? numeric_text(random, texts == Texts::Few)
                   : draw % 4 == 0            ? number + "e0"
                   : draw % 4 == 1            ? "-" + number
                                              : number + "." + std::to_string(draw % 10);
      }
      std::shuffle(cells.begin(), cells.end(), random);
      model::CsvDocument document = one_column(cells);
      const std::string trace =
          std::to_string(size) + " " + std::to_string(static_cast<int>(texts));
      std::vector<size_t> rows(size);
      for (size_t row = 0; row < size; ++row) rows[row] = row;
      expect_plain_summary(document, rows, {0, size}, trace);
      if (size < 9) continue;
      const size_t start = size / 7;
      const size_t end = size - size / 5;
      expect_plain_summary(document, {rows.begin() + start, rows.begin() + end}, {start, end},
                           trace + " range");
      // A view of every third row, backwards.
      std::vector<size_t> view;
      for (size_t row = size; row-- > 0;) {
        if (row % 3 == 0) view.push_back(row);
      }
      document.view = view;
      expect_plain_summary(document, view, {0, view.size()}, trace + " view");
    }
  }
}

// After a sort the whole-table pass meets the rows in the order of their records in memory,
// not in range order, yet the numbers must be summed in range order. Rows whose records lie
// in another order than the rows (made in one order, put in the table in another) must be
// summarised exactly as a pass in range order would.
TEST(DescribeColumn, RowsOutOfMemoryOrderAreSummarisedInRangeOrder) {
  std::mt19937_64 random(19);
  for (const size_t size : {size_t{70000}, size_t{300000}}) {
    for (const bool few : {true, false}) {
      std::vector<std::string> cells(size);
      for (size_t i = 0; i < size; ++i) {
        const uint64_t draw = random() % 40;
        // Zeros of both signs, whose order decides the signs of min, max and median.
        cells[i] = draw == 0   ? ""
                   : draw == 1 ? (random() % 2 ? "-0" : "0.0")
                               : numeric_text(random, few);
      }
      std::vector<rows::RowHandle> made;
      model::CsvDocument document;
      document.headers = {"v"};
      for (const std::string& cell : cells) {
        const std::string_view row[] = {cell};
        made.push_back(document.rows.make_row(row));
      }
      std::vector<size_t> placed(size);
      for (size_t i = 0; i < size; ++i) placed[i] = i;
      std::shuffle(placed.begin(), placed.end(), random);
      for (const size_t at : placed) document.rows.push_back(made[at]);
      ASSERT_FALSE(rows::memory_order(document.rows)->empty());
      std::vector<size_t> stored(size);
      for (size_t row = 0; row < size; ++row) stored[row] = row;
      expect_plain_summary(document, stored, {0, size},
                           std::to_string(size) + (few ? " few" : " many"));
    }
  }
}

// A column whose numbers never fall, or never rise, in range order (a table sorted by it) is
// counted run by run and its median taken where it lies: equal numbers in several texts
// ("5", "5.0", "5.00", "5e0"), zeros of both signs, blanks between them and numbers that are
// not plain must be summarised as any other column; one number out of place anywhere must
// not be taken for a sorted column.
TEST(DescribeColumn, SortedColumnsAreSummarisedAsAnyOther) {
  std::mt19937_64 random(23);
  for (const size_t size : {size_t{1}, size_t{2}, size_t{9}, size_t{2000}, size_t{300000}}) {
    for (const bool few : {true, false}) {
      std::vector<std::pair<double, std::string>> values;
      for (size_t i = 0; i < size; ++i) {
        const uint64_t draw = random();
        const int64_t whole = static_cast<int64_t>(draw % (few ? 20 : 200000)) - (few ? 8 : 50000);
        const std::string digits = std::to_string(whole < 0 ? -whole : whole);
        const std::string sign = whole < 0 || (whole == 0 && draw % 3 == 0) ? "-" : "";
        const uint64_t form = (draw >> 20) % 6;
        std::string text = sign + digits + (form == 1 ? ".0" : form == 2 ? ".00" : "");
        if (form == 3) text = sign + digits + "e0";   // not plain
        if (form == 4) text = sign + digits + ".25";  // a number between
        values.push_back({*parse_number(text), text});
      }
      for (const bool falling : {false, true}) {
        std::vector<std::pair<double, std::string>> ordered = values;
        std::stable_sort(ordered.begin(), ordered.end(), [&](const auto& a, const auto& b) {
          return falling ? a.first > b.first : a.first < b.first;
        });
        std::vector<std::string> cells;
        for (const auto& [number, text] : ordered) {
          cells.push_back(random() % 20 == 0 ? " " : text);
        }
        const std::string trace =
            std::to_string(size) + (few ? " few" : " many") + (falling ? " falling" : " rising");
        std::vector<size_t> rows(cells.size());
        for (size_t row = 0; row < rows.size(); ++row) rows[row] = row;
        expect_plain_summary(one_column(cells), rows, {0, rows.size()}, trace);
        if (size < 9) continue;
        // One number out of place: at the start, in the middle, at the end.
        for (const size_t at : {size_t{0}, size / 2, size - 1}) {
          std::vector<std::string> moved = cells;
          moved[at] = falling ? "1e9" : "-1e9";
          if (at == 0) moved[at] = falling ? "-1e9" : "1e9";
          expect_plain_summary(one_column(moved), rows, {0, rows.size()},
                               trace + " moved " + std::to_string(at));
        }
      }
    }
  }
}

// A single value that is no number makes the column text wherever it lies (on which
// thread's part of the pass, first or last): the texts are then counted as text, all of
// them.
TEST(DescribeColumn, OneTextAnywhereMakesTheColumnText) {
  std::mt19937_64 random(17);
  const size_t size = 300000;
  std::vector<std::string> cells(size);
  for (std::string& cell : cells) cell = numeric_text(random, false);
  for (const size_t at : {size_t{0}, size_t{1}, size / 2 - 1, size / 2 + 7, size - 1}) {
    SCOPED_TRACE(at);
    std::vector<std::string> column = cells;
    column[at] = random() % 2 ? "007" : "n/a";
    const model::CsvDocument document = one_column(column);
    const ColumnStats stats = describe_column(document, 0, {0, size}, false);
    const ColumnStats texts = describe_column(document, 0, {0, size}, true);
    EXPECT_FALSE(stats.numeric);
    EXPECT_FALSE(stats.sum.has_value() || stats.median.has_value() || stats.min.has_value());
    EXPECT_EQ(stats.count, size);
    EXPECT_EQ(stats.unique, texts.unique);
    ASSERT_EQ(stats.top.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(stats.top[i].value, texts.top[i].value) << i;
      EXPECT_EQ(stats.top[i].freq, texts.top[i].freq) << i;
    }
  }
}

}  // namespace
}  // namespace rowlark::stats
