#pragma once
// Turning a URL into a local file path: for dialog answers given as URLs and for the files
// the system asks the application to open.

#include <optional>
#include <string>
#include <string_view>

namespace rowlark::commands {

// The parts of a URL that the file-path conversion looks at, from parsing `text` as an
// absolute URL the way browsers do (WHATWG URL): leading and trailing C0 controls and
// spaces and every tab and newline are dropped; the host is checked and, for special
// schemes, lower-cased (domains with non-ASCII letters are accepted without IDNA mapping).
struct ParsedUrl {
  std::string scheme;
  std::optional<std::string> host;  // absent for "foo:/x"; "" for "file:///x"
  bool opaque_path = false;         // "mailto:x", "foo:bar"
  std::string path;                 // "/"-joined segments, still percent-encoded as given
};

// The parsed URL, or nothing when `text` is not a valid absolute URL (or not UTF-8).
std::optional<ParsedUrl> parse_url(std::string_view text);

// The local path a URL names: its host absent, empty or "localhost", its path not opaque
// and starting with "/", every percent escape decoded, and a final "/" after a trailing
// drive letter ("/C:" becomes "/C:/"). The scheme is not examined. The result is bytes:
// callers that need text check it is UTF-8. Nothing for any other URL, and nothing when
// the path would hold a NUL byte.
std::optional<std::string> file_url_to_path(std::string_view url);

}  // namespace rowlark::commands
