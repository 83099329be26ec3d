#include "text/decimal.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace rowlark::text {

namespace {

// Digits that make an integer of at most 2^53 scaled by a power of ten of at most 22
// either way convert by one exact multiplication or division, rounded once, so to the
// same value as a full conversion (Clinger's fast path).
constexpr uint64_t kExactMantissa = uint64_t{1} << 53;
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int64_t kExactPower = 22;
// An exponent is read up to this, far past the length of any text, so that a larger one
// decides alone whether a value overflows.
constexpr int64_t kExponentCap = int64_t{1} << 59;

// The nearest double to a text of the plain form by a full conversion. A value past the
// range becomes an infinity or a zero, told apart by the decimal order of magnitude of
// the digits (the place of the first one that is not zero).
std::optional<double> full_conversion(std::string_view text, bool negative,
                                      std::string_view integer, std::string_view fraction,
                                      int64_t exponent) {
  // from_chars takes no plus sign; the plain form is a subset of what it reads.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  double value = 0;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    int64_t magnitude = 0;
    if (const size_t lead = integer.find_first_not_of('0'); lead != std::string_view::npos) {
      magnitude = static_cast<int64_t>(integer.size() - lead) - 1;
    } else {
      const size_t zeros = fraction.find_first_not_of('0');
      magnitude = -static_cast<int64_t>(zeros == std::string_view::npos ? 0 : zeros) - 1;
    }
    const double size = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -size : size;
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> read_decimal(std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  const bool negative = at != end && *at == '-';
  if (at != end && (*at == '+' || *at == '-')) ++at;
  // One pass: the digits are gathered into one integer while it stays exact.
  uint64_t mantissa = 0;
  bool exact = true;
  auto digit_run = [&] {
    const char* begin = at;
    for (; at != end && is_ascii_digit(*at); ++at) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(*at - '0');
      exact = exact && mantissa <= kExactMantissa;
    }
    return std::string_view(begin, static_cast<size_t>(at - begin));
  };
  const std::string_view integer = digit_run();
  std::string_view fraction;
  if (at != end && *at == '.') {
    ++at;
    fraction = digit_run();
  }
  if (integer.empty() && fraction.empty()) return std::nullopt;
  int64_t exponent = 0;
  if (at != end && (*at == 'e' || *at == 'E')) {
    ++at;
    const bool exponent_negative = at != end && *at == '-';
    if (at != end && (*at == '+' || *at == '-')) ++at;
    const char* digits = at;
    for (; at != end && is_ascii_digit(*at); ++at) {
      exponent = std::min(exponent * 10 + (*at - '0'), kExponentCap);
    }
    if (at == digits) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (at != end) return std::nullopt;

  if (exact) {
    if (mantissa == 0) return negative ? -0.0 : 0.0;
    const int64_t scale = exponent - static_cast<int64_t>(fraction.size());
    if (scale >= -kExactPower && scale <= kExactPower) {
      double value = static_cast<double>(mantissa);
      value = scale < 0 ? value / kExactPowers[-scale] : value * kExactPowers[scale];
      return negative ? -value : value;
    }
  }
  return full_conversion(text, negative, integer, fraction, exponent);
}

}  // namespace rowlark::text
