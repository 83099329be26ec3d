/*
 * Parses absolute URLs with a state machine whose states follow the WHATWG URL parser, filling in
 * the scheme, host, path and opaque-path flag of a ParsedUrl; user information, port, query and
 * fragment are checked or skipped but not stored. Hosts go through parse_host, which checks
 * bracketed IPv6, numeric IPv4 and domain forms. file_url_to_path builds on parse_url to turn a
 * URL with an empty or "localhost" host into a percent-decoded local path. path_as_text and
 * path_from_text form a pair: a path that is not valid UTF-8 is written as a percent-encoded file
 * URL and read back byte for byte. last_path_component and file_name_of choose the name shown for
 * a path.
 */
#include "text/file_url.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "text/ascii_fold.h"
#include "text/utf8.h"

namespace rowlark::text {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only meaningful for a character that is_hex accepts; letters are folded first, so 'C' and 'c'
// both give 12.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return fold(c) - 'a' + 10;
}

// "%41" becomes "A"; a '%' without two hex digits after it ("%4", "%zz") is copied as it stands.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool is_special(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
         scheme == "ws" || scheme == "wss";
}

bool forbidden_host_char(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains add control bytes, DEL and '%' to the host set; this runs after percent-decoding, so a
// decoded '%' is rejected too.
bool forbidden_domain_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return forbidden_host_char(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// Always returns at least one part, since an empty text gives {""} and "a." gives {"a", ""};
// callers rely on this when they take back() without a check.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// One part of an IPv4 address in decimal, octal (leading 0) or hexadecimal (0x).
std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // "0x" with nothing after it leaves an empty part, which the loop reads as 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : part) {
    const bool ok = radix == 16 ? is_hex(c) : (radix == 8 ? (c >= '0' && c <= '7') : is_digit(c));
    if (!ok) return std::nullopt;
    value = value * radix + static_cast<uint64_t>(hex_value(c));
    // Clamping keeps the product from overflowing; 2^40 is above every limit valid_ipv4 checks,
    // the largest being 2^32.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;  // large enough to fail
  }
  return value;
}

// A single trailing dot is ignored: "example.1." and "a.0x1f" end in a number, "a.b" and "a.." do
// not.
bool ends_in_number(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  return all_digits || parse_ipv4_number(last).has_value();
}

// Every part but the last must be at most 255, and the last must fit the bytes left: with three
// numbers ("1.2.3") the last must be below 2^16, with one number below 2^32. An empty part fails
// parsing, so numbers is never empty at the end.
bool valid_ipv4(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return false;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return false;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return false;
  }
  return numbers.back() < (uint64_t{1} << (8 * (5 - numbers.size())));
}

// Only validity is returned; address is filled just as the walk needs it, and compress records
// where "::" stood.
bool valid_ipv6(std::string_view input) {
  std::array<uint32_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  size_t pointer = 0;
  auto at = [&](size_t i) { return i < input.size() ? input[i] : '\0'; };
  const size_t end = input.size();
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return false;
    pointer += 2;
    compress = ++piece_index;
  }
  while (pointer < end) {
    // Eight pieces are already in place, so any further input is too much.
    if (piece_index == 8) return false;
    if (at(pointer) == ':') {
      if (compress != -1) return false;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    uint32_t value = 0;
    int length = 0;
    // At most four hex digits per piece; a fifth is left unread and then rejected below as a
    // character that is neither ':' nor '.'.
    while (length < 4 && pointer < end && is_hex(at(pointer))) {
      value = value * 16 + static_cast<uint32_t>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    // A dotted IPv4 tail: the digits read as hex are reread as decimal, and it needs room for two
    // pieces, hence piece_index at most 6.
    if (pointer < end && at(pointer) == '.') {
      if (length == 0) return false;
      pointer -= static_cast<size_t>(length);
      if (piece_index > 6) return false;
      int numbers_seen = 0;
      while (pointer < end) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return false;
          }
        }
        if (pointer >= end || !is_digit(at(pointer))) return false;
        while (pointer < end && is_digit(at(pointer))) {
          const int number = at(pointer) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++pointer;
        }
        // Two decimal numbers make one 16-bit piece, so numbers two and four move to the next
        // piece.
        address[piece_index] = address[piece_index] * 0x100 + static_cast<uint32_t>(ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return false;
      break;
    } else if (pointer < end && at(pointer) == ':') {
      ++pointer;
      // A ':' may not end the address.
      if (pointer >= end) return false;
    } else if (pointer < end) {
      return false;
    }
    address[piece_index++] = value;
  }
  // Without "::" all eight pieces must be given.
  if (compress == -1 && piece_index != 8) return false;
  return true;
}

// The host as the URL keeps it, or nothing when it is not a valid host.
std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    if (!valid_ipv6(input.substr(1, input.size() - 2))) return std::nullopt;
    // The bracketed form is kept as written, brackets included.
    return std::string(input);
  }
  // Hosts of other schemes are neither decoded nor case-folded; only forbidden characters are
  // rejected.
  if (!special) {
    for (char c : input) {
      if (forbidden_host_char(c)) return std::nullopt;
    }
    return std::string(input);
  }
  const std::string decoded = percent_decode(input);
  if (!text::is_valid_utf8(decoded)) return std::nullopt;
  std::string domain;
  for (char c : decoded) domain.push_back(fold(c));
  if (domain.empty()) return std::nullopt;
  for (char c : domain) {
    if (forbidden_domain_char(c)) return std::nullopt;
  }
  if (ends_in_number(domain) && !valid_ipv4(domain)) return std::nullopt;
  return domain;
}

// "C|" counts as a drive letter here; the Path state rewrites it to "C:".
bool is_drive_letter(std::string_view text) {
  return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}
bool is_normalized_drive_letter(std::string_view text) {
  return text.size() == 2 && is_alpha(text[0]) && text[1] == ':';
}

std::string ascii_lower(std::string_view text) {
  std::string out;
  for (char c : text) out.push_back(fold(c));
  return out;
}
// Percent-encoded dots count in either case, so "%2E" and "%2e" are both single dots.
bool is_single_dot(std::string_view segment) {
  return segment == "." || ascii_lower(segment) == "%2e";
}
bool is_double_dot(std::string_view segment) {
  const std::string folded = ascii_lower(segment);
  return folded == ".." || folded == ".%2e" || folded == "%2e." || folded == "%2e%2e";
}

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  // Invalid UTF-8 is rejected before any trimming.
  if (!text::is_valid_utf8(text)) return std::nullopt;
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  // After leading and trailing C0 controls and spaces are trimmed, tabs and line breaks are
  // dropped anywhere in the text.
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }

  ParsedUrl url;
  std::vector<std::string> segments;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  State state = State::SchemeStart;
  // Each `--pointer` below makes the loop's `++pointer` hand the same character to the new state.
  const long size = static_cast<long>(input.size());
  // Past the end the state machine sees an end-of-input marker; '\0' cannot be one since
  // the text may hold it, so every use checks `eof` first.
  for (long pointer = 0; pointer <= size; ++pointer) {
    const bool eof = pointer == size;
    const char c = eof ? '\0' : input[static_cast<size_t>(pointer)];
    // Recomputed for each character, since the scheme is set only when its ':' is reached.
    const bool special = is_special(url.scheme);
    const bool slash_like = !eof && (c == '/' || (special && c == '\\'));
    switch (state) {
      case State::SchemeStart:
        if (!eof && is_alpha(c)) {
          buffer.push_back(fold(c));
          state = State::Scheme;
        } else {
          return std::nullopt;  // a relative reference: no base to resolve it against
        }
        break;
      case State::Scheme:
        if (!eof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(fold(c));
        } else if (!eof && c == ':') {
          url.scheme = buffer;
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (is_special(url.scheme)) {
            state = State::SpecialAuthoritySlashes;
          } else if (pointer + 1 < size && input[static_cast<size_t>(pointer + 1)] == '/') {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          return std::nullopt;
        }
        break;
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (!eof && c == '/' && pointer + 1 < size &&
            input[static_cast<size_t>(pointer + 1)] == '/') {
          ++pointer;
        } else {
          --pointer;
        }
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        if (eof || (c != '/' && c != '\\')) {
          state = State::Authority;
          --pointer;
        }
        break;
      case State::PathOrAuthority:
        if (!eof && c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;
      case State::Authority:
        if (!eof && c == '@') {
          at_sign_seen = true;
          buffer.clear();  // the user information plays no part in the path
        } else if (eof || slash_like || c == '?' || c == '#') {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // The host is reread from the start: for "user@host/x" at '/', buffer is "host", and
          // stepping back 5 leaves pointer on '@', so the next round reads 'h'. Each '@' clears
          // the buffer, so the last one splits user from host.
          pointer -= static_cast<long>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(c);
        }
        break;
      case State::Host:
        // A ':' inside brackets belongs to an IPv6 host, not to a port.
        if (!eof && c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          url.host = parse_host(buffer, special);
          if (!url.host) return std::nullopt;
          buffer.clear();
          state = State::Port;
        } else if (eof || slash_like || c == '?' || c == '#') {
          --pointer;
          if (special && buffer.empty()) return std::nullopt;
          url.host = parse_host(buffer, special);
          if (!url.host) return std::nullopt;
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;
      case State::Port:
        if (!eof && is_digit(c)) {
          buffer.push_back(c);
        } else if (eof || slash_like || c == '?' || c == '#') {
          if (!buffer.empty()) {
            unsigned long port = 0;
            // Capping at 70000 stops a long run of digits from overflowing; the checked port is
            // not kept.
            for (char digit : buffer) port = std::min(port * 10 + (digit - '0'), 70000ul);
            if (port > 65535) return std::nullopt;
          }
          buffer.clear();
          state = State::PathStart;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;
      case State::File:
        // File URLs always have a host, empty unless FileHost finds one.
        url.host = "";
        if (!eof && (c == '/' || c == '\\')) {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --pointer;
        }
        break;
      case State::FileSlash:
        if (!eof && (c == '/' || c == '\\')) {
          state = State::FileHost;
        } else {
          state = State::Path;
          --pointer;
        }
        break;
      case State::FileHost:
        if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_drive_letter(buffer)) {
            state = State::Path;  // the drive letter is the first path segment, kept in buffer
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            url.host = parse_host(buffer, true);
            if (!url.host) return std::nullopt;
            if (*url.host == "localhost") url.host = "";
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;
      case State::PathStart:
        // Special schemes consume one leading slash or backslash here; the Path state handles the
        // rest.
        if (special) {
          state = State::Path;
          if (eof || (c != '/' && c != '\\')) --pointer;
        } else if (!eof && c == '?') {
          state = State::Query;
        } else if (!eof && c == '#') {
          state = State::Fragment;
        } else if (!eof) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;
      case State::Path:
        if (eof || slash_like || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            const bool keep_drive = url.scheme == "file" && segments.size() == 1 &&
                                    is_normalized_drive_letter(segments[0]);
            if (!segments.empty() && !keep_drive) segments.pop_back();
            if (!slash_like) segments.emplace_back();
          } else if (is_single_dot(buffer) && !slash_like) {
            segments.emplace_back();
          } else if (!is_single_dot(buffer)) {
            if (url.scheme == "file" && segments.empty() && is_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            segments.push_back(buffer);
          }
          buffer.clear();
          // Query and Fragment only wait for '#' or the end, so neither part is stored.
          if (!eof && c == '?') state = State::Query;
          if (!eof && c == '#') state = State::Fragment;
        } else {
          buffer.push_back(c);
        }
        break;
      case State::OpaquePath:
        if (!eof && c == '?') {
          state = State::Query;
        } else if (!eof && c == '#') {
          state = State::Fragment;
        } else if (!eof) {
          url.path.push_back(c);
        }
        break;
      case State::Query:
        if (!eof && c == '#') state = State::Fragment;
        break;
      case State::Fragment:
        break;
    }
  }
  if (!url.opaque_path) {
    // Segments {"a", ""} join to "/a/"; an opaque path already sits in url.path.
    for (const auto& segment : segments) url.path += "/" + segment;
  }
  return url;
}

std::optional<std::string> file_url_to_path(std::string_view text) {
  auto url = parse_url(text);
  if (!url || url->opaque_path) return std::nullopt;
  // The scheme is not checked here; any URL with a non-opaque path and an empty or "localhost"
  // host passes.
  if (url->host && !url->host->empty() && *url->host != "localhost") return std::nullopt;
  if (url->path.empty() || url->path.front() != '/') return std::nullopt;
  // Decoding comes after parsing, so a "%2F" inside a segment becomes a '/' in the path.
  std::string path = percent_decode(url->path);
  // No file call can take a NUL byte: the system would stop the path there.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  // A path that ends in a drive letter names that drive's root, so it keeps a final "/".
  const size_t size = path.size();
  if (size > 2 && is_alpha(path[size - 2]) && (path[size - 1] == ':' || path[size - 1] == '|')) {
    path.push_back('/');
  }
  return path;
}

std::string path_as_text(std::string_view path) {
  // A valid UTF-8 path is already text. Other paths are made absolute, using the current directory
  // when it can be read, then percent-encoded: byte 0xFF becomes "%FF" and a space "%20".
  if (text::is_valid_utf8(path)) return std::string(path);
  std::string absolute(path);
  if (absolute.empty() || absolute.front() != '/') {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (!error) absolute = folder.string() + "/" + absolute;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : absolute) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_alpha(c) || is_digit(c) ||
        std::string_view("/-._~!$&'()*+,;=:@").find(c) != std::string_view::npos) {
      url.push_back(c);
    } else {
      url.push_back('%');
      url.push_back(kHex[byte >> 4]);
      url.push_back(kHex[byte & 15]);
    }
  }
  return url;
}

std::string path_from_text(std::string_view text) {
  // Decoded as path_as_text wrote it, not parsed as a URL: the parser would drop "." and
  // ".." segments, and the path must come back byte for byte.
  constexpr std::string_view kPrefix = "file://";
  if (text.starts_with(kPrefix) && text.substr(kPrefix.size()).starts_with('/')) {
    std::string path = percent_decode(text.substr(kPrefix.size()));
    if (!text::is_valid_utf8(path) && path.find('\0') == std::string::npos) return path;
  }
  return std::string(text);
}

// Walks from the end past empty and "." components: "/a/b/" gives "b", "/a/./" gives "a", while
// "a/.." gives none, as do "" and "/".
std::optional<std::string_view> last_path_component(std::string_view path) {
  while (!path.empty()) {
    const size_t slash = path.rfind('/');
    const std::string_view component =
        slash == std::string_view::npos ? path : path.substr(slash + 1);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    if (component.empty() || component == ".") continue;
    if (component == "..") return std::nullopt;
    return component;
  }
  return std::nullopt;
}

std::string file_name_of(std::string_view path) {
  // With no component the whole path is shown, so "a/.." stays "a/..".
  return std::string(last_path_component(path).value_or(path));
}

}  // namespace rowlark::text
