#pragma once
// Reading plain decimal numbers, for every caller that takes a cell as a number. Each
// caller keeps its own rules around it (the words for infinity, thousands groups, which
// values count).

#include <optional>
#include <string_view>

namespace rowlark::text {

// An ASCII digit: the only digits a decimal number may have.
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a whole text in plain decimal form: an optional sign, digits with at most
// one decimal point (at least one digit), then optionally "e" or "E", an optional sign
// and digits. Nothing else may stand in the text (no blanks). The nearest double; a
// magnitude past its range becomes an infinity, one below it a zero, each with the
// text's sign. Nothing when the text has another form.
std::optional<double> read_decimal(std::string_view text);

}  // namespace rowlark::text
