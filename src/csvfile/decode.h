#pragma once
// Decoding of the non-UTF-8 encodings a table file may come in, by the decode
// algorithm of the WHATWG Encoding Standard. Inside the file module and its tests only:
// the reader is its one user.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "csvfile/file_error.h"
#include "text/utf8.h"

namespace rowlark::csvfile {

enum class Encoding { Utf16Le, Utf16Be, Windows1252 };

// "UTF-16LE", "UTF-16BE" or "windows-1252".
std::string_view encoding_name(Encoding encoding);

// WHATWG decode: a leading byte-order mark (EF BB BF, FE FF, FF FE) is removed and
// selects its own encoding; malformed sequences count as a failure. The decoded text as
// UTF-8, or Encoding "Could not decode as " + the name of the encoding passed in (also
// when a byte-order mark selected another one).
Result<std::string> decode_text(std::string_view bytes, Encoding encoding);

// Storage for a decoded text: called once with its exact size in bytes; returns where
// the decoder writes them.
using TextAllocator = std::function<char*(size_t size)>;

// As decode_text, but writes the text straight into storage from `allocate` (only when
// decoding succeeds), sparing a large file a copy. Fails as decode_text does.
Result<> decode_text_into(std::string_view bytes, Encoding encoding, const TextAllocator& allocate);

// The reader validates UTF-8 text with the program's one validator.
using text::is_valid_utf8;

}  // namespace rowlark::csvfile
