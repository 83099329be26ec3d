#pragma once
// What the shell needs to know about an application before it opens a window: its
// configuration, page assets, icon, package information and access list. Built once at
// start and only read afterwards.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rowlark::shell {

// A window-label pattern: `*` any run, `?` one character, `[abc]`/`[a-z]`/`[!x]` a set.
class GlobPattern {
 public:
  // Nothing when a set is not closed.
  static std::optional<GlobPattern> parse(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
  // Nothing unless `text` is MAJOR.MINOR.PATCH[-pre][+build] without leading zeros.
  static std::optional<SemVer> parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const SemVer&) const = default;
};

struct WindowSize {
  double width = 0;
  double height = 0;
};

struct WindowConfig {
  std::string label;
  std::string start_page;  // a path inside the embedded assets
  std::string title;
  WindowSize size;
  std::optional<WindowSize> min_size;
  std::optional<WindowSize> max_size;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain; also the desktop session's application id
  std::vector<WindowConfig> windows;
  std::optional<std::string> content_security_policy;
  std::string dev_url;        // where the page is served while it is developed
  std::string frontend_dist;  // the page build output, relative to the native sources
  std::vector<std::string> bundle_icons;
  std::string minimum_macos_version;
};

// One file of the built page: its served path and its Brotli-compressed bytes.
struct EmbeddedAsset {
  std::string_view path;
  std::string_view compressed;
};

struct Assets {
  std::vector<EmbeddedAsset> files;
  std::vector<std::string> script_hashes;  // CSP source form, "'sha256-…'"
};

struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// One allowed operation: only for the page's own (local) content, only in windows whose
// label matches one of the patterns.
struct AccessEntry {
  bool local_only = true;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
};

struct AccessList {
  std::map<std::string, AccessEntry> allowed;  // by operation identifier, hence sorted
  std::vector<std::string> denied;
};

struct AppContext {
  Config config;
  Assets assets;
  Icon default_icon;
  PackageInfo package;
  AccessList access;
};

}  // namespace rowlark::shell
