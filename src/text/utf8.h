#pragma once
// The one UTF-8 validator of the program, for every input path that needs text: a file's
// bytes, file URLs and their paths, the paths the desktop hands over.

#include <string>
#include <string_view>

namespace rowlark::text {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF). Runs of ASCII, the bulk of most files, are checked 16 bytes at a time.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every byte that starts no well-formed sequence replaced by U+FFFD: a name
// to show, never one to use for a file.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace rowlark::text
