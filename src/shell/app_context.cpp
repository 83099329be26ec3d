/*
 * Matches window labels against glob patterns and parses and prints semantic versions.
 * GlobPattern::parse only checks that each bracket set is closed and keeps the text; matching runs
 * on that text at each call. SemVer::parse strips the build, then the pre-release, then splits the
 * core at two dots. Helpers check the numbers and the dot-separated identifiers.
 */
#include "shell/app_context.h"

namespace rowlark::shell {
namespace {

// Matches pattern[p..] against label[l..]; sets are checked by parse() to be closed.
bool glob_match(std::string_view pattern, std::string_view label) {
  // This is a greedy match with one backtrack point, the last '*'. On a mismatch the star takes
  // one more label character and matching restarts after it. For example, "a*c" against "abbc":
  // the star first takes nothing, fails twice on 'b', then takes "bb", and 'c' matches.
  size_t p = 0, l = 0;
  size_t star_p = std::string_view::npos, star_l = 0;
  while (l < label.size()) {
    bool step = false;
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        star_p = p++;
        star_l = l;
        continue;
      }
      if (c == '?') {
        step = true;
        ++p;
      } else if (c == '[') {
        size_t q = p + 1;
        const bool negate = q < pattern.size() && pattern[q] == '!';
        if (negate) ++q;
        bool found = false;
        bool first = true;
        // The first member is taken even if it is ']', so "[]a]" is a set of ']' and 'a'.
        while (q < pattern.size() && (first || pattern[q] != ']')) {
          first = false;
          // A '-' just before ']' is literal, so "[a-]" holds 'a' and '-'.
          if (q + 2 < pattern.size() && pattern[q + 1] == '-' && pattern[q + 2] != ']') {
            found = found || (label[l] >= pattern[q] && label[l] <= pattern[q + 2]);
            q += 3;
          } else {
            found = found || label[l] == pattern[q];
            ++q;
          }
        }
        if (found != negate) {
          step = true;
          // Continues past the closing ']'.
          p = q + 1;
        }
      } else if (c == label[l]) {
        step = true;
        ++p;
      }
    }
    if (step) {
      ++l;
    } else if (star_p != std::string_view::npos) {
      p = star_p + 1;
      l = ++star_l;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Only stars may be left over, and they match an empty rest: "main*" matches "main", but "main?"
  // does not.
  return p == pattern.size();
}

std::optional<uint64_t> parse_number(std::string_view text) {
  // "0" is allowed but "01" is not. At most 18 digits keeps the value below 10^18, so the
  // arithmetic never overflows 64 bits.
  if (text.empty() || (text.size() > 1 && text[0] == '0') || text.size() > 18) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  size_t start = 0;
  // The `<=` makes a trailing '.' yield an empty last identifier, which is rejected: "rc." and
  // "rc..1" fail, while "rc.1" passes.
  while (start <= text.size()) {
    const size_t end = std::min(text.find('.', start), text.size());
    if (end == start) return false;
    for (size_t i = start; i < end; ++i) {
      const char c = text[i];
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            c == '-')) {
        return false;
      }
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<GlobPattern> GlobPattern::parse(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '[') continue;
    // Skips '!' and then one character without checking it, as glob_match takes a set's first
    // member even when it is ']'. A set with no closing ']' makes the pattern invalid.
    size_t q = i + 1;
    if (q < text.size() && text[q] == '!') ++q;
    if (q < text.size()) ++q;  // a leading ']' belongs to the set
    while (q < text.size() && text[q] != ']') ++q;
    if (q >= text.size()) return std::nullopt;
    i = q;
  }
  GlobPattern pattern;
  pattern.text_ = std::string(text);
  return pattern;
}

bool GlobPattern::matches(std::string_view label) const { return glob_match(text_, label); }

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer version;
  // The build is cut at the first '+', then the pre-release at the first '-' of the rest. So
  // "1.2.3-rc-1+b-2" gives pre-release "rc-1" and build "b-2".
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const size_t first = text.find('.');
  const size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = parse_number(text.substr(0, first));
  auto minor = parse_number(text.substr(first + 1, second - first - 1));
  auto patch = parse_number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::string SemVer::to_string() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // Empty parts print nothing, so a parsed version printed and parsed again compares equal.
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build.empty()) text += "+" + build;
  return text;
}

}  // namespace rowlark::shell
