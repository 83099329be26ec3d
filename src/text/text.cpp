#include "text/text.h"

#include "text/ascii_fold.h"
#include "text/needle_finder.h"
#include "text/text_internal.h"

namespace rowlark::text {
namespace {

// Texts up to this long are scanned byte by byte rather than through memchr.
constexpr size_t kShortText = 48;

// Offset 0, the end, and every offset whose byte is not a UTF-8 continuation byte.
bool is_char_boundary(std::string_view text, size_t offset) {
  if (offset == 0 || offset >= text.size()) return true;
  return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

// Both ends of `length` bytes at `offset` lie on character boundaries.
bool on_boundaries(std::string_view text, size_t offset, size_t length) {
  return is_char_boundary(text, offset) && is_char_boundary(text, offset + length);
}

}  // namespace

bool ascii_equal_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool matches_at(std::string_view text, std::string_view needle, size_t offset) {
  if (offset > text.size() || needle.size() > text.size() - offset) return false;
  return ascii_equal_ignore_case(text.substr(offset, needle.size()), needle) &&
         on_boundaries(text, offset, needle.size());
}

bool matches_at_offset(const MatchProbe& probe, size_t offset) {
  return matches_at(probe.text, probe.needle, offset);
}

bool text_contains(std::string_view text, std::string_view needle, bool case_sensitive) {
  if (needle.empty()) return false;
  if (case_sensitive) return text.find(needle) != std::string_view::npos;
  if (needle.size() > text.size()) return false;

  const MatchProbe probe{text, needle};
  const size_t last_start = text.size() - needle.size();
  if (text.size() <= kShortText) {
    // The same candidates as the scanner's, in the same order, found byte by byte: for a
    // short cell, the common case of a filter, that costs less than searching for each.
    const unsigned char first = fold(static_cast<unsigned char>(needle[0]));
    for (size_t i = 0; i <= last_start; ++i) {
      if (fold(static_cast<unsigned char>(text[i])) == first && matches_at_offset(probe, i)) {
        return true;
      }
    }
    return false;
  }
  const char* begin = text.data();
  NeedleFinder finder(needle, false, begin, begin + text.size());
  for (const char* at = finder.find(begin); at; at = finder.find(at + 1)) {
    if (on_boundaries(text, static_cast<size_t>(at - begin), needle.size())) return true;
  }
  return false;
}

bool append_replaced(std::string& output, std::string_view text, std::string_view find,
                     std::string_view replacement, bool case_sensitive) {
  if (find.empty() || find.size() > text.size()) return false;

  const size_t start = output.size();
  bool reserved = false;
  // Reserved on the first occurrence only, so a cell without one costs no allocation.
  auto append_occurrence = [&](size_t last, size_t at) {
    if (!reserved) {
      size_t expected = text.size();
      if (replacement.size() > find.size()) expected += replacement.size() - find.size();
      if (output.capacity() < start + expected) output.reserve(start + expected);
      reserved = true;
    }
    output.append(text.substr(last, at - last));
    output.append(replacement);
  };

  size_t last = 0;
  bool found = false;
  if (case_sensitive) {
    for (size_t at = text.find(find); at != std::string_view::npos; at = text.find(find, last)) {
      append_occurrence(last, at);
      last = at + find.size();
      found = true;
    }
  } else {
    const char* begin = text.data();
    NeedleFinder finder(find, false, begin, begin + text.size());
    const char* at = finder.find(begin);
    while (at) {
      const size_t i = static_cast<size_t>(at - begin);
      if (on_boundaries(text, i, find.size())) {
        append_occurrence(last, i);
        last = i + find.size();
        found = true;
        at = finder.find(begin + last);
      } else {
        at = finder.find(at + 1);
      }
    }
  }
  if (!found) return false;
  output.append(text.substr(last));
  return true;
}

std::optional<std::string> replace_text(std::string_view text, std::string_view find,
                                        std::string_view replacement, bool case_sensitive) {
  std::string output;
  if (!append_replaced(output, text, find, replacement, case_sensitive)) return std::nullopt;
  return output;
}

}  // namespace rowlark::text
