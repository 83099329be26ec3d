#include "text/text.h"

#include <cstring>

namespace rowlark::text {
namespace {

// Texts up to this long are scanned byte by byte rather than through memchr.
constexpr size_t kShortText = 48;

constexpr unsigned char fold(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

// Offset 0, the end, and every offset whose byte is not a UTF-8 continuation byte.
bool is_char_boundary(std::string_view text, size_t offset) {
  if (offset == 0 || offset >= text.size()) return true;
  return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

// Finds the offsets whose byte could begin a case-insensitive match: the needle's first
// byte in either ASCII case. Every other offset fails matches_at on its first byte, so
// skipping them gives the same answers as probing each offset in turn. Each of the (at
// most two) bytes keeps its own next position, so a rare byte is not searched again
// after every hit of a frequent one.
class CandidateScanner {
 public:
  CandidateScanner(std::string_view text, unsigned char needle_first) : text_(text) {
    const unsigned char lower = fold(needle_first);
    bytes_[0] = lower;
    count_ = 1;
    if (lower >= 'a' && lower <= 'z') bytes_[count_++] = static_cast<unsigned char>(lower - 32);
    for (size_t k = 0; k < count_; ++k) positions_[k] = find_byte(bytes_[k], 0);
  }

  // The first candidate offset at or after `from`; text.size() when there is none.
  size_t next(size_t from) {
    size_t best = text_.size();
    for (size_t k = 0; k < count_; ++k) {
      if (positions_[k] < from) positions_[k] = find_byte(bytes_[k], from);
      if (positions_[k] < best) best = positions_[k];
    }
    return best;
  }

 private:
  size_t find_byte(unsigned char byte, size_t from) const {
    if (from >= text_.size()) return text_.size();
    const void* hit = std::memchr(text_.data() + from, byte, text_.size() - from);
    return hit == nullptr ? text_.size()
                          : static_cast<size_t>(static_cast<const char*>(hit) - text_.data());
  }

  std::string_view text_;
  unsigned char bytes_[2] = {0, 0};
  size_t count_ = 0;
  size_t positions_[2] = {0, 0};  // the next offset of each byte; text.size() when none
};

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
  const size_t end = offset + needle.size();
  return ascii_equal_ignore_case(text.substr(offset, needle.size()), needle) &&
         is_char_boundary(text, offset) && is_char_boundary(text, end);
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
  CandidateScanner candidates(text, static_cast<unsigned char>(needle[0]));
  for (size_t i = candidates.next(0); i <= last_start; i = candidates.next(i + 1)) {
    if (matches_at_offset(probe, i)) return true;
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
    const size_t last_start = text.size() - find.size();
    CandidateScanner candidates(text, static_cast<unsigned char>(find[0]));
    size_t i = candidates.next(0);
    while (i <= last_start) {
      if (matches_at(text, find, i)) {
        append_occurrence(last, i);
        last = i + find.size();
        found = true;
        i = candidates.next(last);
      } else {
        i = candidates.next(i + 1);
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
