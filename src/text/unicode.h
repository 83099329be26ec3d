#pragma once
// Unicode text rules shared by sorting, the filters and column statistics: trimming by
// the White_Space property and the default full lower-case form.

#include <string>
#include <string_view>

namespace rowlark::text {

// `text` without its leading and trailing White_Space characters. Bytes that are not
// well-formed UTF-8 are never trimmed.
std::string_view trim_white_space(std::string_view text);

// True when nothing but White_Space characters (or nothing at all) is in `text`.
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// The default full lower-case form of `text` (one character may become several; a
// capital sigma that ends a word becomes the final small sigma). Ill-formed UTF-8 is
// copied through unchanged. Texts of ASCII only take a fast path.
std::string lower_case(std::string_view text);

}  // namespace rowlark::text
