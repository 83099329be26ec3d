#pragma once
// Where a needle's bytes occur in a run of bytes, exactly or under ASCII folding: the one
// scanner of the search over cells, the filters' and the replace's text tests. It tests
// no character boundaries, which depend on the text around a match (a cell, or a run of
// cells that lie together): the caller does. Inline, since it is the search's inner loop.

#include <cstddef>
#include <cstring>
#include <string_view>

#include "text/ascii_fold.h"
#include "text/text.h"

namespace rowlark::text {

class NeedleFinder {
 public:
  // Searches [begin, end) for `needle`, which is not empty.
  NeedleFinder(std::string_view needle, bool case_sensitive, const char* begin, const char* end)
      : needle_(needle), case_sensitive_(case_sensitive), end_(end) {
    const auto first = static_cast<unsigned char>(needle[0]);
    bytes_[count_++] = case_sensitive ? first : fold(first);
    if (!case_sensitive && fold(first) >= 'a' && fold(first) <= 'z') {
      bytes_[count_++] = static_cast<unsigned char>(fold(first) - ('a' - 'A'));
    }
    for (size_t k = 0; k < count_; ++k) next_[k] = locate(bytes_[k], begin);
  }

  // The first place at or after `from` where the needle's bytes lie wholly before the
  // end; null when there is none. Only the offsets whose byte is the needle's first (in
  // either case, when folding) are compared, and each of those (at most two) bytes keeps
  // its own next position, so a rare one is not searched for again after every hit of a
  // frequent one.
  const char* find(const char* from) {
    const size_t length = needle_.size();
    while (true) {
      const char* at = end_;
      for (size_t k = 0; k < count_; ++k) {
        if (next_[k] < from) next_[k] = locate(bytes_[k], from);
        if (next_[k] < at) at = next_[k];
      }
      if (static_cast<size_t>(end_ - at) < length) return nullptr;
      const std::string_view candidate(at, length);
      if (case_sensitive_ ? candidate == needle_ : ascii_equal_ignore_case(candidate, needle_)) {
        return at;
      }
      from = at + 1;
    }
  }

 private:
  const char* locate(unsigned char byte, const char* from) const {
    if (from >= end_) return end_;
    const void* hit = std::memchr(from, byte, static_cast<size_t>(end_ - from));
    return hit ? static_cast<const char*>(hit) : end_;
  }

  std::string_view needle_;
  bool case_sensitive_;
  const char* end_;
  unsigned char bytes_[2] = {0, 0};
  size_t count_ = 0;
  const char* next_[2] = {nullptr, nullptr};
};

}  // namespace rowlark::text
