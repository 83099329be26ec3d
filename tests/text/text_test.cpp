#include "text/text.h"
#include "text/text_internal.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace rowlark::text {
namespace {

// UTF-8 spellings used below: e and E with acute accent (C3 A9, C3 89), small u with
// diaeresis (C3 BC), a CJK character (E4 B8 AD).
constexpr const char* kSmallEAcute = "\xC3\xA9";
constexpr const char* kCapitalEAcute = "\xC3\x89";

TEST(ReplaceInvalidUtf8, KeepsWholeCharactersAndMarksEveryStrayByte) {
  const struct {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE9.csv", "\xEF\xBF\xBD.csv"},
      {"\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short at the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_invalid_utf8(c.bytes), c.shown) << c.bytes;
}

TEST(AsciiEqualIgnoreCase, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"abc", "ABC", true},
      {"", "", true},
      {"aBc1-_", "AbC1-_", true},
      {"abc", "abcd", false},
      {"abc", "ab", false},
      // @ and [ sit next to A and Z; ` and { next to a and z: none of them fold.
      {"@[", "`{", false},
      {kSmallEAcute, kCapitalEAcute, false},
      {"\xC3\xBC", "\xC3\xBC", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(ascii_equal_ignore_case(c.a, c.b), c.equal);
    EXPECT_EQ(ascii_equal_ignore_case(c.b, c.a), c.equal);
  }
}

TEST(MatchesAt, NeedsBothEndsOnCharacterBoundaries) {
  struct Case {
    std::string text, needle;
    size_t offset;
    bool match;
  };
  const std::string cjk = "\xE4\xB8\xAD";
  const std::vector<Case> cases = {
      {"xAbCx", "abc", 1, true},
      {"xAbCx", "abc", 0, false},
      {"abc", "abc", 0, true},
      {"abc", "c", 2, true},
      {"abc", "", 3, true},           // the end is a boundary
      {"abc", "c", 3, false},         // runs past the end
      {"abc", "a", 4, false},         // offset past the end
      {"abc", "a", SIZE_MAX, false},  // no overflow in offset + length
      {"a" + cjk + "b", cjk, 1, true},
      {"a" + cjk + "b", "\xB8\xAD", 2, false},  // starts inside the character
      {"a" + cjk + "b", "a\xE4", 0, false},     // ends inside the character
      {"a" + cjk + "b", "\xADz", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.needle + " @" + std::to_string(c.offset));
    EXPECT_EQ(matches_at(c.text, c.needle, c.offset), c.match);
    EXPECT_EQ(matches_at_offset(MatchProbe{c.text, c.needle}, c.offset), c.match);
  }
}

TEST(TextContains, Cases) {
  struct Case {
    std::string text, needle;
    bool case_sensitive;
    bool found;
  };
  const std::string e_acute = kSmallEAcute;
  const std::string cap_e_acute = kCapitalEAcute;
  const std::vector<Case> cases = {
      {"", "", false, false},
      {"", "", true, false},
      {"abc", "", false, false},
      {"abc", "", true, false},
      {"", "a", false, false},
      {"ABC", "abc", false, true},
      {"xAbCx", "abc", false, true},
      {"abc", "abc", true, true},
      {"ABC", "abc", true, false},
      {"xAbCx", "abc", true, false},
      {"ab", "abc", false, false},  // needle longer than the text
      {"caf" + cap_e_acute, "caf" + e_acute, false, false},
      {"caf" + cap_e_acute, "CAF" + cap_e_acute, false, true},
      // The needle's bytes match the tail of the e with acute accent only.
      {"caf" + e_acute, "\xA9", false, false},
      {"caf" + e_acute + "x", "\xA9X", false, false},
      // Byte search with the flag: no boundary rule there.
      {"caf" + e_acute, "\xA9", true, true},
      // A text whose first hit fails at a boundary but a later one succeeds.
      {"\xC3\xA9\xA9 \xA9", "\xA9", false, false},
      {"aXa" + e_acute + "xA", "xa", false, true},
      {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzZ", "z", false, true},
      {"1234.50", "4.5", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.needle + (c.case_sensitive ? " (case)" : ""));
    EXPECT_EQ(text_contains(c.text, c.needle, c.case_sensitive), c.found);
  }
}

// The plain definitions: probe every offset, and rewrite while scanning byte by byte.
bool contains_by_probing(std::string_view text, std::string_view needle) {
  if (needle.empty()) return false;
  const size_t last = needle.size() > text.size() ? 0 : text.size() - needle.size();
  for (size_t i = 0; i <= last; ++i) {
    if (matches_at(text, needle, i)) return true;
  }
  return false;
}

std::optional<std::string> replace_by_probing(std::string_view text, std::string_view find,
                                              std::string_view replacement) {
  if (find.empty()) return std::nullopt;
  std::string output;
  size_t i = 0, last = 0;
  bool found = false;
  while (i + find.size() <= text.size()) {
    if (matches_at(text, find, i)) {
      output.append(text.substr(last, i - last)).append(replacement);
      i = last = i + find.size();
      found = true;
    } else {
      ++i;
    }
  }
  if (!found) return std::nullopt;
  return output.append(text.substr(last));
}

// Every text and needle built from a few tricky pieces: letters in both cases, a
// non-letter, two-byte characters that differ only in a continuation byte, a lone
// continuation byte and a CJK character.
std::vector<std::string> texts_from_pieces(size_t max_pieces) {
  const std::vector<std::string> pieces = {"a",    "A",           "[", kSmallEAcute, kCapitalEAcute,
                                           "\xA9", "\xE4\xB8\xAD"};
  std::vector<std::string> all = {""};
  std::vector<std::string> previous = {""};
  for (size_t length = 1; length <= max_pieces; ++length) {
    std::vector<std::string> next;
    for (const std::string& head : previous) {
      for (const std::string& piece : pieces) next.push_back(head + piece);
    }
    all.insert(all.end(), next.begin(), next.end());
    previous = std::move(next);
  }
  return all;
}

TEST(TextContains, IgnoringCaseAgreesWithProbingEveryOffset) {
  const std::vector<std::string> texts = texts_from_pieces(4);
  const std::vector<std::string> needles = texts_from_pieces(2);
  // Short texts are scanned byte by byte, long ones through memchr: each text also
  // after a run of dots that makes it long.
  for (const std::string& short_text : texts) {
    for (const std::string& text : {short_text, std::string(64, '.') + short_text}) {
      for (const std::string& needle : needles) {
        ASSERT_EQ(text_contains(text, needle, false), contains_by_probing(text, needle))
            << "text '" << text << "' needle '" << needle << "'";
      }
    }
  }
}

TEST(ReplaceText, IgnoringCaseAgreesWithScanningEveryOffset) {
  const std::vector<std::string> texts = texts_from_pieces(4);
  const std::vector<std::string> finds = texts_from_pieces(2);
  for (const std::string& text : texts) {
    for (const std::string& find : finds) {
      ASSERT_EQ(replace_text(text, find, "<>", false), replace_by_probing(text, find, "<>"))
          << "text '" << text << "' find '" << find << "'";
    }
  }
}

TEST(ReplaceText, Cases) {
  struct Case {
    std::string text, find, replacement;
    bool case_sensitive;
    std::optional<std::string> result;
  };
  const std::string e_acute = kSmallEAcute;
  const std::vector<Case> cases = {
      {"AaA", "a", "b", false, "bbb"},
      {"AaA", "a", "b", true, "AbA"},
      {"aaa", "aa", "X", false, "Xa"},
      {"aaa", "aa", "X", true, "Xa"},
      {"xax", "x", "y", false, "yay"},
      {"xax", "x", "y", true, "yay"},
      // A result equal to the old text still counts as a result.
      {"AB", "ab", "AB", false, "AB"},
      {"AB", "ab", "AB", true, std::nullopt},
      {"abc", "", "x", false, std::nullopt},
      {"abc", "", "x", true, std::nullopt},
      {"", "a", "x", false, std::nullopt},
      {"abc", "abcd", "x", false, std::nullopt},
      {"abc", "d", "x", true, std::nullopt},
      {"abc", "d", "x", false, std::nullopt},
      // Inserted literally: no pattern syntax, no case adjustment.
      {"a-b", "-", "$1\\0&", false, "a$1\\0&b"},
      {"Hello", "HELLO", "wOrLd", false, "wOrLd"},
      {"a,b,c", ",", "", true, "abc"},
      {"ab", "b", "bbbbbbbbbbbbbbbbbbbbbbbb", true, "abbbbbbbbbbbbbbbbbbbbbbbb"},
      // Outside the occurrences every byte stays, the accented letters too.
      {"caf" + e_acute + " CAF" + e_acute, "caf", "t", false, "t" + e_acute + " t" + e_acute},
      // Offset 0 is a boundary whatever its byte; inside a character nothing matches.
      {"\xA9" + e_acute, "\xA9", "?", false, "?" + e_acute},
      {e_acute, "\xA9", "?", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.find + " -> " + c.replacement +
                 (c.case_sensitive ? " (case)" : ""));
    EXPECT_EQ(replace_text(c.text, c.find, c.replacement, c.case_sensitive), c.result);
  }
}

}  // namespace
}  // namespace rowlark::text
