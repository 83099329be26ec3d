#pragma once
// Text tests that need Unicode character properties: trimming by the White_Space
// property and full lower-case forms (ICU, root locale). UTF-8 in; bytes that are not
// well-formed UTF-8 are kept and compared as they are.

#include <string>
#include <string_view>

namespace rowlark::text {

// `text` without its leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

// Whether `text` holds White_Space characters only (true for the empty text). Inline for
// the common answer, a text that begins with an ASCII character other than a space: a
// column pass asks for every cell.
inline bool is_blank(std::string_view text) {
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text[0]);
    if (first < 0x80 && first != ' ' && (first < '\t' || first > '\r')) return false;
  }
  return trim_white_space(text).empty();
}

// The full lower-case form: every character replaced by its default full lower-case
// mapping (one may become several); a capital sigma that ends a word becomes the final
// small sigma.
std::string lower_case(std::string_view text);

// Appends lower_case(text) to `out`. Faster for many short texts (sorting a column): a
// text whose characters each map to one character needs no call into ICU's string
// mapping.
void append_lower_case(std::string_view text, std::string& out);

// The operand of a case-insensitive prefix or suffix test: the lower-case forms of the
// text and the operand are compared byte for byte, except that the final and the
// ordinary small sigma count as one letter. (The final-sigma rule lower-cases a typed
// "ΑΣ" to "ας" but the same letters inside "ΑΣΒ" to "ασ"; without this a cell would
// not start with exactly the text the user typed.)
class LowerCaseAffix {
 public:
  explicit LowerCaseAffix(std::string_view operand);

  bool is_prefix_of(std::string_view text) const;
  bool is_suffix_of(std::string_view text) const;

 private:
  std::string lowered_;  // the operand's lower-case form, every final sigma made ordinary
};

}  // namespace rowlark::text
