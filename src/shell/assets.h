#pragma once
// Serving the embedded page: lookup by exact path, Brotli decompression, content types.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The content-security policy sent with every response of the page's scheme: the page may
// load scripts, styles, images and fonts and connect only to its own origin, and nothing
// else (no other scheme, host, frame, plugin or form target). `script_hashes` (CSP source
// forms) are allowed as inline scripts too. No inline style is needed: the page's
// components set widths and positions through the style object, which the policy leaves
// alone.
std::string content_security_policy(const std::vector<std::string>& script_hashes);

// The content type for a served path, by extension; scripts get a JavaScript type, which
// the web view requires of a module script.
std::string content_type_for(std::string_view path);

}  // namespace rowlark::shell
