#pragma once
// The UTF-8 validator for every input that needs text: file URLs and their paths, the
// paths the desktop hands over, decoded text, and a file's bytes where the reader has no
// kernel of its own. The reader checks a file's bytes with its own AVX2 kernel where the
// processor has it (csvfile/reader.cpp), by the same rules, while it splits the records.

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
