#include "text/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rowlark::text {
namespace {

TEST(TrimWhiteSpace, RemovesWhiteSpaceCharactersAtBothEnds) {
  struct Case {
    std::string text, trimmed;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"a", "a"},
      {" \t\n\v\f\ra b\r\n", "a b"},
      {"\xC2\xA0x\xC2\x85", "x"},          // no-break space, next line
      {"\xE3\x80\x80x\xE2\x80\xA8", "x"},  // ideographic space, line separator
      {"\xE2\x80\x8Ax\xE2\x80\xAF", "x"},  // hair space, narrow no-break space
      {"\xE1\x9A\x80x\xE2\x81\x9F", "x"},  // ogham space mark, medium math space
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},  // zero width, BOM: kept
      {"   ", ""},
      {"\xC2\xA0", ""},
      {" \xFF ", "\xFF"},    // an ill-formed byte is not blank
      {" \xC2", "\xC2"},     // nor is a truncated sequence
      {"\xA0 x", "\xA0 x"},  // a lone continuation byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
    EXPECT_EQ(is_blank(c.text), c.trimmed.empty());
  }
}

TEST(FullLowerCase, UsesTheDefaultFullMappings) {
  struct Case {
    std::string text, lower;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"Hello, World 123", "hello, world 123"},
      {"\xC3\x89"
       "COLE",
       "\xC3\xA9"
       "cole"},                      // E acute
      {"\xC4\xB0", "i\xCC\x87"},     // dotted capital I: two characters
      {"I", "i"},                    // no Turkish rule in the root locale
      {"\xE1\xBA\x9E", "\xC3\x9F"},  // capital sharp s
      {"\xE2\x84\xAA", "k"},         // Kelvin sign becomes ASCII
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},  // a sigma that starts a word
      {"AB\xE4\xB8\xAD", "ab\xE4\xB8\xAD"},      // a CJK character has no case
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},  // an ill-formed byte passes through
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lower_case(c.text), c.lower);
  }
}

}  // namespace
}  // namespace rowlark::text
