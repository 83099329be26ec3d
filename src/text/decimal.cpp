#include "text/decimal.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace rowlark::text {

namespace {

// A decimal's pieces as written: its sign, its digits before and after the point, and its
// exponent's sign and digits.
struct DecimalParts {
  bool negative = false;
  std::string_view integer, fraction;
  bool exponent_negative = false;
  std::string_view exponent;  // digits only; empty without an exponent
};

std::optional<DecimalParts> split_decimal(std::string_view text) {
  DecimalParts parts;
  size_t i = 0;
  auto digits_from = [&](size_t begin) {
    while (i < text.size() && is_ascii_digit(text[i])) ++i;
    return text.substr(begin, i - begin);
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) parts.negative = text[i++] == '-';
  parts.integer = digits_from(i);
  if (i < text.size() && text[i] == '.') parts.fraction = digits_from(++i);
  if (parts.integer.empty() && parts.fraction.empty()) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      parts.exponent_negative = text[i++] == '-';
    }
    parts.exponent = digits_from(i);
    if (parts.exponent.empty()) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  return parts;
}

// A decimal whose digits make an integer of at most 2^53 and whose power of ten is at
// most 22 either way converts by one exact multiplication or division, rounded once, so
// to the same value as a full conversion (Clinger's fast path). Nothing for others.
std::optional<double> exact_value(const DecimalParts& parts) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr uint64_t kExact = uint64_t{1} << 53;
  uint64_t mantissa = 0;
  for (const char c : parts.integer) {
    mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
    if (mantissa > kExact) return std::nullopt;
  }
  for (const char c : parts.fraction) {
    mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
    if (mantissa > kExact) return std::nullopt;
  }
  int written = 0;
  for (const char c : parts.exponent) {
    written = written * 10 + (c - '0');
    if (written > 100) return std::nullopt;
  }
  const int64_t exponent =
      (parts.exponent_negative ? -written : written) - static_cast<int64_t>(parts.fraction.size());
  if (exponent < -22 || exponent > 22) {
    return mantissa == 0 ? std::optional(parts.negative ? -0.0 : 0.0) : std::nullopt;
  }
  double value = static_cast<double>(mantissa);
  value = exponent < 0 ? value / kPowers[-exponent] : value * kPowers[exponent];
  return parts.negative ? -value : value;
}

// Decimal order of magnitude of a number (the position of its first non-zero digit);
// used only when the value is out of range, to tell an overflow from an underflow.
int64_t magnitude(const DecimalParts& parts) {
  int64_t result = 0;
  size_t first = parts.integer.find_first_not_of('0');
  if (first != std::string_view::npos) {
    result = static_cast<int64_t>(parts.integer.size() - first) - 1;
  } else {
    first = parts.fraction.find_first_not_of('0');
    result = -static_cast<int64_t>(first == std::string_view::npos ? 0 : first) - 1;
  }
  int64_t power = 0;
  // Saturates far beyond every double's range; the digits can be any number.
  for (const char c : parts.exponent) power = std::min<int64_t>(power * 10 + (c - '0'), 1'000'000);
  return result + (parts.exponent_negative ? -power : power);
}

}  // namespace

std::optional<double> read_decimal(std::string_view text) {
  const std::optional<DecimalParts> parts = split_decimal(text);
  if (!parts) return std::nullopt;
  if (const std::optional<double> value = exact_value(*parts)) return value;
  // from_chars takes no plus sign; the syntax above is a subset of what it reads.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  double value = 0;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    const double size = magnitude(*parts) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return parts->negative ? -size : size;
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace rowlark::text
