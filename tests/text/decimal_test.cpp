// The decimal numbers of cells as the two readers of them take them: sorting (which also
// orders infinities and leaves not-a-number unordered) and column statistics (finite
// values only, thousands groups, zero-padded codes kept as text). Both read the same
// plain decimals to the same doubles, bit for bit, at the edges of the double range too.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "model/sort_order.h"
#include "stats/column_stats.h"
#include "text/decimal.h"

namespace rowlark {
namespace {

// A value as its shortest exact spelling: "-0" keeps the sign of a zero, 17 digits tell
// every double apart.
std::string shown(std::optional<double> value) {
  if (!value) return "none";
  if (std::isnan(*value)) return "nan";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", *value);
  return text;
}

TEST(ReadDecimal, TakesThePlainFormOnlyAndKeepsTheSignPastTheRange) {
  const struct {
    std::string text;
    std::string value;
  } cases[] = {
      {"42", "42"},
      {"+3.5e2", "350"},
      {"-2E-2", "-0.02"},
      {"1.", "1"},
      {".5", "0.5"},
      {"0001", "1"},  // zero-padded codes are a caller's rule
      {"1e400", "inf"},
      {"-1e400", "-inf"},
      {"1e-400", "0"},
      {"-1e-400", "-0"},
      {"0." + std::string(400, '0') + "1", "0"},
      {"0." + std::string(400, '0') + "1e400", "0.10000000000000001"},
      {"-1e99999999999999999999", "-inf"},
      // an exponent outweighs leading zeros however many there are
      {"0." + std::string(2'000'000, '0') + "1e2500000", "inf"},
      {"0." + std::string(2'000'000, '0') + "1e1500000", "0"},
      {std::string(2'000'000, '0') + "1e-2000001", "0"},
      {"", "none"},
      {"+", "none"},
      {"-.", "none"},
      {"e5", "none"},
      {"1e", "none"},
      {"1e+", "none"},
      {"1.2.3", "none"},
      {"1,000", "none"},
      {" 1", "none"},
      {"1 ", "none"},
      {"0x1p3", "none"},
      {"++1", "none"},
      {"inf", "none"},  // the words are a caller's rule
      {"nan", "none"},
      {std::string("1\0", 2) + "2", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(shown(text::read_decimal(c.text)), c.value);
  }
}

TEST(DecimalReaders, EachCallerKeepsItsRulesOverOneReading) {
  const struct {
    std::string text;
    std::string sorting;     // model::read_number
    std::string statistics;  // stats::parse_number
  } cases[] = {
      // zeros keep their sign, however large the exponent
      {"0", "0", "0"},
      {"-0.0", "-0", "-0"},
      {"-0e-999", "-0", "-0"},
      {"-0e99999999999999999999", "-0", "-0"},
      // short decimals (one exact operation) and the ones just past them
      {"9007199254740992", "9007199254740992", "9007199254740992"},
      {"9007199254740993", "9007199254740992", "9007199254740992"},  // ties to even
      {"9007199254740995", "9007199254740996", "9007199254740996"},
      {"1e22", "1e+22", "1e+22"},
      {"1e23", "9.9999999999999992e+22", "9.9999999999999992e+22"},
      {"1e-22", "1e-22", "1e-22"},
      {"1e-23", "9.9999999999999996e-24", "9.9999999999999996e-24"},
      {"123456789e-22", "1.2345678899999999e-14", "1.2345678899999999e-14"},
      {"0.000000000000000000000000000001", "1.0000000000000001e-30", "1.0000000000000001e-30"},
      {"1e0000000000000000000000001", "10", "10"},
      {"1e101", "9.9999999999999998e+100", "9.9999999999999998e+100"},
      {"12345678901234567890", "1.2345678901234567e+19", "1.2345678901234567e+19"},
      {"+.5", "0.5", "0.5"},
      {"-.5e1", "-5", "-5"},
      // the bottom of the range: subnormals, and below half the smallest a zero
      {"1e-310", "9.9999999999999694e-311", "9.9999999999999694e-311"},
      {"2.2250738585072011e-308", "2.2250738585072009e-308", "2.2250738585072009e-308"},
      {"2.4703282292062328e-324", "4.9406564584124654e-324", "4.9406564584124654e-324"},
      {"2.4703282292062327e-324", "0", "0"},
      {"-1e-400", "-0", "-0"},
      // the top of the range: the largest double, then infinity (not a statistic)
      {"1.7976931348623158e308", "1.7976931348623157e+308", "1.7976931348623157e+308"},
      {"1.7976931348623159e308", "inf", "none"},
      {"-1e309", "-inf", "none"},
      {"1" + std::string(400, '0'), "inf", "none"},
      // each caller's own forms
      {"Infinity", "inf", "none"},
      {"-NAN", "nan", "none"},
      {"1,234.5", "none", "1234.5"},
      {"007", "7", "none"},
      {"-00", "-0", "none"},
      {" 5", "none", "5"},  // statistics trim; the sort trims before it asks
      // neither
      {".", "none", "none"},
      {"+-1", "none", "none"},
      {"1e1.5", "none", "none"},
      {"1e-", "none", "none"},
      {"\xD9\xA3", "none", "none"},  // an Arabic-Indic digit three
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(shown(model::read_number(c.text)), c.sorting);
    EXPECT_EQ(shown(stats::parse_number(c.text)), c.statistics);
  }
}

}  // namespace
}  // namespace rowlark
