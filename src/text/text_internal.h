#pragma once
// What text.cpp's scanning is built from, for the module and its tests.

#include <cstddef>
#include <string_view>

namespace rowlark::text {

// Holds a text and a needle; probes them with matches_at.
struct MatchProbe {
  std::string_view text;
  std::string_view needle;
};
bool matches_at_offset(const MatchProbe& probe, size_t offset);

}  // namespace rowlark::text
