#pragma once
// Serving the embedded page: lookup by exact path, Brotli decompression, content types.

#include <optional>
#include <string>
#include <string_view>

#include "shell/app_context.h"

namespace rowlark::shell {

struct ServedFile {
  std::string body;
  std::string content_type;
};

// The decompressed file at exactly `path` ("/index.html"), or nothing when the table has no
// such entry or its bytes do not decompress.
std::optional<ServedFile> serve_asset(const Assets& assets, std::string_view path);

// The whole decompressed text of Brotli-compressed bytes, or nothing when they are corrupt.
std::optional<std::string> brotli_decompress(std::string_view compressed);

// The content type for a served path, by extension; scripts get a JavaScript type, which
// the web view requires of a module script.
std::string content_type_for(std::string_view path);

}  // namespace rowlark::shell
