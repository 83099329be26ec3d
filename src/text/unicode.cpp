#include "text/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "text/ascii_fold.h"

namespace rowlark::text {
namespace {

constexpr char kRootLocale[] = "";
// The small sigmas in UTF-8: final (U+03C2) and ordinary (U+03C3).
constexpr unsigned char kSigmaLead = 0xCF;
constexpr unsigned char kFinalSigmaTrail = 0x82;
constexpr unsigned char kSigmaTrail = 0x83;

bool is_ascii_white_space(unsigned char byte) { return byte == ' ' || (byte >= 9 && byte <= 13); }

// One character (or one ill-formed byte sequence) of a text: its bytes [begin, end).
struct Character {
  size_t begin;
  size_t end;
  UChar32 code_point;  // negative when the bytes are not well-formed UTF-8
};

// The character that starts at `at` (< text.size()). A window of at most four bytes
// keeps ICU's 32-bit indices small whatever the text's length.
Character character_at(std::string_view text, size_t at) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + at);
  const int32_t length = static_cast<int32_t>(std::min<size_t>(4, text.size() - at));
  int32_t next = 0;
  UChar32 c;
  U8_NEXT(bytes, next, length, c);
  return {at, at + static_cast<size_t>(next), c};
}

// The character that ends at `end` (> 0).
Character character_before(std::string_view text, size_t end) {
  const size_t base = end > 4 ? end - 4 : 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + base);
  int32_t start = static_cast<int32_t>(end - base);
  UChar32 c;
  U8_PREV(bytes, 0, start, c);
  return {base + static_cast<size_t>(start), end, c};
}

bool is_white_space(const Character& character) {
  return character.code_point >= 0 && u_isUWhiteSpace(character.code_point);
}

// The lower-case form of one character, final sigmas made ordinary. A character's full
// mapping never depends on its neighbours in the root locale except for the final-sigma
// rule, which this comparison ignores; so a text's form is the concatenation of its
// characters' forms.
class LoweredCharacter {
 public:
  LoweredCharacter(std::string_view text, const Character& character) {
    const char* source = text.data() + character.begin;
    const size_t length = character.end - character.begin;
    if (character.code_point < 0 ||
        !u_hasBinaryProperty(character.code_point, UCHAR_CHANGES_WHEN_LOWERCASED)) {
      std::memcpy(bytes_, source, length);
      size_ = length;
    } else {
      icu::CheckedArrayByteSink sink(bytes_, sizeof bytes_);
      UErrorCode status = U_ZERO_ERROR;
      icu::CaseMap::utf8ToLower(kRootLocale, 0,
                                icu::StringPiece(source, static_cast<int32_t>(length)), sink,
                                nullptr, status);
      if (U_FAILURE(status) || sink.Overflowed()) {
        std::memcpy(bytes_, source, length);
        size_ = length;
      } else {
        size_ = static_cast<size_t>(sink.NumberOfBytesWritten());
      }
    }
    if (size_ == 2 && static_cast<unsigned char>(bytes_[0]) == kSigmaLead &&
        static_cast<unsigned char>(bytes_[1]) == kFinalSigmaTrail) {
      bytes_[1] = static_cast<char>(kSigmaTrail);
    }
  }

  const char* data() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  // No lower-case mapping is longer than three characters.
  char bytes_[16];
  size_t size_ = 0;
};

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const auto byte = static_cast<unsigned char>(text[begin]);
    if (byte < 0x80) {
      if (!is_ascii_white_space(byte)) break;
      ++begin;
      continue;
    }
    const Character character = character_at(text, begin);
    if (!is_white_space(character)) break;
    begin = character.end;
  }
  size_t end = text.size();
  while (end > begin) {
    const auto byte = static_cast<unsigned char>(text[end - 1]);
    if (byte < 0x80) {
      if (!is_ascii_white_space(byte)) break;
      --end;
      continue;
    }
    const Character character = character_before(text, end);
    if (!is_white_space(character)) break;
    end = character.begin;
  }
  return text.substr(begin, end - begin);
}

std::string lower_case(std::string_view text) {
  // ASCII text, the common case, needs no call into ICU.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(fold(static_cast<unsigned char>(c)));
    return result;
  }
  std::string result;
  if (text.size() > static_cast<size_t>(INT32_MAX)) {
    // Past ICU's string length: character by character (sigmas come out ordinary).
    for (size_t at = 0; at < text.size();) {
      const Character character = character_at(text, at);
      const LoweredCharacter lowered(text, character);
      result.append(lowered.data(), lowered.size());
      at = character.end;
    }
    return result;
  }
  icu::StringByteSink<std::string> sink(&result, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower(kRootLocale, 0,
                            icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                            nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return result;
}

LowerCaseAffix::LowerCaseAffix(std::string_view operand) : lowered_(lower_case(operand)) {
  for (size_t i = 0; i + 1 < lowered_.size(); ++i) {
    if (static_cast<unsigned char>(lowered_[i]) == kSigmaLead &&
        static_cast<unsigned char>(lowered_[i + 1]) == kFinalSigmaTrail) {
      lowered_[i + 1] = static_cast<char>(kSigmaTrail);
    }
  }
}

bool LowerCaseAffix::is_prefix_of(std::string_view text) const {
  const size_t need = lowered_.size();
  size_t matched = 0;
  size_t at = 0;
  while (matched < need) {
    if (at >= text.size()) return false;
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (fold(byte) != static_cast<unsigned char>(lowered_[matched])) return false;
      ++matched;
      ++at;
      continue;
    }
    const Character character = character_at(text, at);
    const LoweredCharacter lowered(text, character);
    const size_t compared = std::min(lowered.size(), need - matched);
    if (std::memcmp(lowered.data(), lowered_.data() + matched, compared) != 0) return false;
    matched += compared;
    at = character.end;
  }
  return true;
}

bool LowerCaseAffix::is_suffix_of(std::string_view text) const {
  const size_t need = lowered_.size();
  size_t matched = 0;  // bytes matched at the end of lowered_
  size_t end = text.size();
  while (matched < need) {
    if (end == 0) return false;
    const auto byte = static_cast<unsigned char>(text[end - 1]);
    if (byte < 0x80) {
      if (fold(byte) != static_cast<unsigned char>(lowered_[need - 1 - matched])) {
        return false;
      }
      ++matched;
      --end;
      continue;
    }
    const Character character = character_before(text, end);
    const LoweredCharacter lowered(text, character);
    const size_t compared = std::min(lowered.size(), need - matched);
    if (std::memcmp(lowered.data() + lowered.size() - compared,
                    lowered_.data() + need - matched - compared, compared) != 0) {
      return false;
    }
    matched += compared;
    end = character.begin;
  }
  return true;
}

void append_lower_case(std::string_view text, std::string& out) {
  const size_t start = out.size();
  out.reserve(start + text.size());
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(fold(byte)));
      ++at;
      continue;
    }
    const Character character = character_at(text, at);
    // In the root locale only the dotted capital I maps to two characters, and only the
    // capital sigma depends on its neighbours; those texts (and ill-formed ones) take
    // the whole mapping.
    if (character.code_point < 0 || character.code_point == 0x130 ||
        character.code_point == 0x3A3) {
      out.resize(start);
      out += lower_case(text);
      return;
    }
    char bytes[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, u_tolower(character.code_point));
    out.append(bytes, static_cast<size_t>(length));
    at = character.end;
  }
}

}  // namespace rowlark::text
