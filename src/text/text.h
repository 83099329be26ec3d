#pragma once
// Text tests and the cell rewrite shared by search, replace and the filters.
// All work on UTF-8 bytes and ignore case by ASCII folding only (A-Z to a-z).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rowlark::text {

// Equal lengths and equal bytes after ASCII folding of both.
bool ascii_equal_ignore_case(std::string_view a, std::string_view b);

// The needle matches `text` at byte `offset` without case sensitivity, and both ends of
// the match lie on character boundaries.
bool matches_at(std::string_view text, std::string_view needle, size_t offset);

// Whether `needle` occurs in `text`; an empty needle is never found.
bool text_contains(std::string_view text, std::string_view needle, bool case_sensitive);

// `text` with every occurrence of `find` (left to right, no overlap) replaced literally
// by `replacement`; nothing when `find` is empty or does not occur.
std::optional<std::string> replace_text(std::string_view text, std::string_view find,
                                        std::string_view replacement, bool case_sensitive);
// The same rewrite appended to `out`, for a caller that keeps one buffer for many texts;
// false, with `out` as it was, when `find` is empty or does not occur.
bool append_replaced(std::string& out, std::string_view text, std::string_view find,
                     std::string_view replacement, bool case_sensitive);

}  // namespace rowlark::text
