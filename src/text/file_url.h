#pragma once
// Turning a URL into a local file path: for dialog answers given as URLs and for the files
// the system asks the application to open; paths as the page's texts; a path's last
// component.

#include <optional>
#include <string>
#include <string_view>

namespace rowlark::text {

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

// Paths travel to and from the page as JSON texts, which cannot hold a name that is not
// UTF-8. Such a path goes as the file URL of its absolute form ("file:///data/%FF.csv");
// every UTF-8 path goes as itself.
std::string path_as_text(std::string_view path);
// The path a text from the page names: for "file:///…" whose percent-decoded rest is not
// UTF-8 (what path_as_text made), those bytes; else the text itself, so a path that only
// looks like a URL stays a path of its own (unless it is a relative path spelled like the
// URL of a name that is not UTF-8, which no one names a file).
std::string path_from_text(std::string_view text);

// The last component of a path, ignoring trailing "/" and "." components; none for a
// root, the empty text, or a last component "..".
std::optional<std::string_view> last_path_component(std::string_view path);

// The name shown for a path: its last component; the whole text when there is none.
std::string file_name_of(std::string_view path);

}  // namespace rowlark::text
