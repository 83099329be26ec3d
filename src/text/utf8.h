#pragma once
// The one UTF-8 validator of the program: file text, dialog answers, file URLs and the
// paths the desktop hands over all pass through it.

#include <string_view>

namespace rowlark::text {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF). Runs of ASCII, the bulk of most files, are checked 16 bytes at a time.
bool is_valid_utf8(std::string_view bytes);

}  // namespace rowlark::text
