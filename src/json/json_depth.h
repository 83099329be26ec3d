#pragma once
// A bound on the nesting of the JSON that reaches native code from outside. Copying,
// comparing and writing a JSON value recurse once per level, so a call nested some
// thousands deep would overflow the stack; such a text is refused before it is parsed,
// and no value of it is ever built.

#include <cstddef>
#include <string_view>

namespace rowlark::json {

// Far beyond any real call: the deepest is a list of rows inside the arguments.
inline constexpr size_t kMaxJsonDepth = 256;

// The failure text for a request refused by nests_deeper_than.
inline constexpr const char* kNestedTooDeeply = "Request nested too deeply";

// True when the arrays and objects of the JSON text nest deeper than `limit` (brackets
// inside strings do not count). A text that is not JSON may give either answer; its
// parse fails anyway.
inline bool nests_deeper_than(std::string_view text, size_t limit = kMaxJsonDepth) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace rowlark::json
