#include "text/unicode.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rowlark::text {
namespace {

// UTF-8 spellings used below.
const std::string kCapitalSigma = "\xCE\xA3";                 // Σ
const std::string kSmallSigma = "\xCF\x83";                   // σ
const std::string kFinalSigma = "\xCF\x82";                   // ς
const std::string kCapitalAlpha = "\xCE\x91";                 // Α
const std::string kSmallAlpha = "\xCE\xB1";                   // α
const std::string kCapitalBeta = "\xCE\x92";                  // Β
const std::string kCapitalOmicron = "\xCE\x9F";               // Ο
const std::string kCapitalDelta = "\xCE\x94";                 // Δ
const std::string kCapitalIDot = "\xC4\xB0";                  // İ, lower-cases to i + U+0307
const std::string kCombiningDot = "\xCC\x87";                 // U+0307
const std::string kCapitalEAcute = "\xC3\x89";                // É
const std::string kSmallEAcute = "\xC3\xA9";                  // é
const std::string kNoBreakSpace = "\xC2\xA0";                 // U+00A0
const std::string kNextLine = "\xC2\x85";                     // U+0085
const std::string kIdeographicSpace = "\xE3\x80\x80";         // U+3000
const std::string kLineSeparator = "\xE2\x80\xA8";            // U+2028
const std::string kZeroWidthSpace = "\xE2\x80\x8B";           // U+200B: not White_Space
const std::string kMongolianVowelSeparator = "\xE1\xA0\x8E";  // U+180E: not White_Space

TEST(TrimWhiteSpace, RemovesWhiteSpacePropertyCharactersAtBothEnds) {
  struct Case {
    std::string text, trimmed;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"a", "a"},
      {" \t\n\v\f\ra b\r\n ", "a b"},
      {kNoBreakSpace + "x" + kNextLine, "x"},
      {kIdeographicSpace + kLineSeparator + "x y" + kIdeographicSpace, "x y"},
      {" \t " + kNoBreakSpace, ""},
      {kZeroWidthSpace + "x" + kZeroWidthSpace, kZeroWidthSpace + "x" + kZeroWidthSpace},
      {kMongolianVowelSeparator, kMongolianVowelSeparator},
      // Stray bytes are not White_Space and stay where they are.
      {" \xA0 ", "\xA0"},
      {" \xC2", "\xC2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
    EXPECT_EQ(is_blank(c.text), c.trimmed.empty());
  }
}

TEST(LowerCase, FullMappingsWithTheFinalSigmaRule) {
  struct Case {
    std::string text, lowered;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"MiXeD 123", "mixed 123"},
      {kCapitalEAcute + "COLE", kSmallEAcute + "cole"},
      {kCapitalIDot + "STANBUL", "i" + kCombiningDot + "stanbul"},
      {kCapitalOmicron + kCapitalDelta + kCapitalOmicron + kCapitalSigma,
       "\xCE\xBF\xCE\xB4\xCE\xBF" + kFinalSigma},
      {kCapitalAlpha + kCapitalSigma, kSmallAlpha + kFinalSigma},
      {kCapitalAlpha + kCapitalSigma + kCapitalBeta, kSmallAlpha + kSmallSigma + "\xCE\xB2"},
      {kCapitalSigma, kSmallSigma},
      // Ill-formed bytes are kept.
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lower_case(c.text), c.lowered);
  }
}

TEST(LowerCaseAffix, PrefixAndSuffixIgnoreUnicodeCase) {
  struct Case {
    std::string operand, text;
    bool prefix, suffix;
  };
  const std::string odos = kCapitalOmicron + kCapitalDelta + kCapitalOmicron + kCapitalSigma;
  const std::vector<Case> cases = {
      {"", "", true, true},
      {"", "anything", true, true},
      {"ab", "ABC", true, false},
      {"bc", "ABC", false, true},
      {"abc", "ab", false, false},
      {kSmallEAcute, kCapitalEAcute + "cole", true, false},
      {kCapitalEAcute, "caf" + kSmallEAcute, false, true},
      // "contains"-style ASCII folding would not match these; full mappings do.
      {"i", kCapitalIDot + "stanbul", true, false},
      {kCapitalIDot, "i" + kCombiningDot + "x", true, false},
      {kCombiningDot, "x" + kCapitalIDot, false, true},
      {"i" + kCombiningDot + "s", kCapitalIDot + "S", true, true},
      // The typed text lower-cases to a final sigma, the same letters inside a longer
      // cell to an ordinary one: still a prefix.
      {kCapitalAlpha + kCapitalSigma, kCapitalAlpha + kCapitalSigma + kCapitalBeta, true, false},
      {kSmallAlpha + kFinalSigma, kSmallAlpha + kSmallSigma + "x", true, false},
      // And the other way round for a suffix.
      {kCapitalSigma, odos, false, true},
      {kFinalSigma, odos, false, true},
      {kSmallSigma, odos, false, true},
      {kCapitalOmicron + kCapitalSigma, odos, false, true},
      {odos, odos, true, true},
      {kSmallAlpha, kCapitalBeta, false, false},
      {"\xFF",
       "\xFF"
       "A\xFF",
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operand + " / " + c.text);
    const LowerCaseAffix affix(c.operand);
    EXPECT_EQ(affix.is_prefix_of(c.text), c.prefix);
    EXPECT_EQ(affix.is_suffix_of(c.text), c.suffix);
  }
}

// The prefix and suffix tests work character by character from one end; the reference
// lower-cases both texts whole and compares them with the sigmas made one letter.
std::string sigmas_made_one(std::string text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text.compare(i, 2, kFinalSigma) == 0) text.replace(i, 2, kSmallSigma);
  }
  return text;
}

TEST(LowerCaseAffix, AgreesWithWholeTextLowerCasing) {
  const std::vector<std::string> pieces = {"a",
                                           "B",
                                           "z",
                                           " ",
                                           kCapitalSigma,
                                           kSmallSigma,
                                           kFinalSigma,
                                           kCapitalAlpha,
                                           kSmallAlpha,
                                           kCapitalIDot,
                                           kCombiningDot,
                                           kCapitalEAcute,
                                           kSmallEAcute,
                                           "\xE1\xBA\x9E" /* capital sharp s */,
                                           "\xC3\x9F" /* sharp s */,
                                           "\xE4\xB8\xAD" /* CJK */,
                                           "\xF0\x90\x90\x80" /* Deseret capital long i */,
                                           "\xFF",
                                           "\xC3",
                                           "\x80",
                                           "\xE4\xB8" /* truncated */,
                                           "'"};
  uint64_t state = 12345;
  auto next = [&state](uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % bound;
  };
  auto random_text = [&](size_t max_pieces) {
    std::string text;
    for (size_t n = next(max_pieces + 1); n > 0; --n) text += pieces[next(pieces.size())];
    return text;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(6);
    // Operands are mostly taken from the text itself, so that matches are common.
    std::string operand = random_text(3);
    if (round % 3 != 0 && !text.empty()) {
      const size_t cut = next(text.size() + 1);
      operand = round % 2 ? text.substr(0, cut) : text.substr(cut);
    }
    const std::string lowered_text = sigmas_made_one(lower_case(text));
    const std::string lowered_operand = sigmas_made_one(lower_case(operand));
    const LowerCaseAffix affix(operand);
    ASSERT_EQ(affix.is_prefix_of(text), lowered_text.starts_with(lowered_operand))
        << "operand " << operand << " text " << text;
    ASSERT_EQ(affix.is_suffix_of(text), lowered_text.ends_with(lowered_operand))
        << "operand " << operand << " text " << text;
  }
}

}  // namespace
}  // namespace rowlark::text

namespace rowlark::text {
namespace {

// Every character alone, and next to the letters whose mapping depends on what stands
// around them, lower-cases as the whole mapping does.
TEST(AppendLowerCase, AgreesWithLowerCaseForEveryCharacter) {
  auto utf8 = [](UChar32 c) {
    char bytes[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);
    return std::string(bytes, static_cast<size_t>(length));
  };
  const std::string sigma = utf8(0x3A3);
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string alone = utf8(c);
    for (const std::string& text : {alone, "A" + alone + sigma, sigma + alone, alone + "B"}) {
      std::string out = "kept:";
      append_lower_case(text, out);
      ASSERT_EQ(out, "kept:" + lower_case(text)) << "U+" << std::hex << c;
    }
  }
  for (const std::string& text : {std::string("A\xFF"
                                              "B"),
                                  std::string("\xC3"), std::string("")}) {
    std::string out;
    append_lower_case(text, out);
    EXPECT_EQ(out, lower_case(text));
  }
}

}  // namespace
}  // namespace rowlark::text
