// Rowlark's application context: window, names, icon, page assets and access list.

#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <variant>

#include "lib/page_assets.h"
#include "lib/rowlark_context.h"
#include "shell/access.h"
#include "shell/assets.h"
#include "shell/bootstrap.h"

namespace rowlark::lib {
namespace {

// build_app_context returns a variant; if it holds anything other than an AppContext, the EXPECT
// fails and std::get then throws bad_variant_access, which also fails the test.
shell::AppContext built() {
  auto result = build_app_context(shell::Assets{page_assets(), {"'sha256-x'"}});
  EXPECT_TRUE(std::holds_alternative<shell::AppContext>(result));
  return std::get<shell::AppContext>(std::move(result));
}

TEST(AppContext, DefinesTheOneMainWindow) {
  const auto context = built();
  ASSERT_EQ(context.config.windows.size(), 1u);
  const auto& window = context.config.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.start_page, "index.html");
  EXPECT_EQ(window.title, "Rowlark");
  EXPECT_EQ(window.size.width, 1100);
  EXPECT_EQ(window.size.height, 700);
  ASSERT_TRUE(window.min_size);
  EXPECT_EQ(window.min_size->width, 600);
  EXPECT_EQ(window.min_size->height, 400);
  EXPECT_FALSE(window.max_size);
  // The config carries no policy of its own here.
  EXPECT_FALSE(context.config.content_security_policy);
  EXPECT_EQ(context.config.product_name, "Rowlark");
  EXPECT_EQ(context.config.version, "0.1.0");
}

TEST(AppContext, PackageInformation) {
  const auto package = built().package;
  EXPECT_EQ(package.name, "Rowlark");
  EXPECT_EQ(package.version, (shell::SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(package.authors, "you");
  EXPECT_EQ(package.description, "Rowlark \xE2\x80\x93 lightweight CSV editor");
  EXPECT_EQ(package.package_name, "rowlark");
}

TEST(AppContext, DefaultIconIsOpaqueAccentBlue) {
  const auto icon = built().default_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 by 32 pixels at 4 bytes each gives 4096 bytes, checked one RGBA pixel at a time.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  for (size_t i = 0; i < icon.rgba.size(); i += 4) {
    ASSERT_EQ(icon.rgba[i], 0x58);
    ASSERT_EQ(icon.rgba[i + 1], 0xA6);
    ASSERT_EQ(icon.rgba[i + 2], 0xFF);
    ASSERT_EQ(icon.rgba[i + 3], 0xFF);
  }
}

TEST(AppContext, AccessListHas95MainOnlyLocalEntriesInTheirGroups) {
  const auto access = built().access;
  EXPECT_EQ(access.allowed.size(), 95u);
  EXPECT_TRUE(access.denied.empty());
  std::map<std::string, int> per_group;
  std::string previous;
  for (const auto& [operation, entry] : access.allowed) {
    // Each key must be strictly greater than the one before, so keys are both in order and never
    // repeated.
    EXPECT_LT(previous, operation);
    previous = operation;
    // The group is the text before the first '.'; with no '.', find gives npos and substr keeps
    // the whole name.
    per_group[operation.substr(0, operation.find('.'))]++;
    EXPECT_TRUE(entry.local_only) << operation;
    ASSERT_EQ(entry.windows.size(), 1u) << operation;
    EXPECT_EQ(entry.windows[0].text(), "main");
    EXPECT_TRUE(entry.webviews.empty());
    // Every allowed identifier is one the shell knows.
    const auto* group = shell::find_group(operation.substr(0, operation.find('.')));
    ASSERT_NE(group, nullptr) << operation;
    EXPECT_NE(std::find(group->operations.begin(), group->operations.end(), operation),
              group->operations.end())
        << operation;
  }
  // These counts sum to 95, matching the allowed size checked above.
  const std::map<std::string, int> expected = {
      {"app", 7},       {"clipboard", 2}, {"deep_link", 1}, {"dialog", 2},
      {"event", 4},     {"image", 5},     {"menu", 22},     {"path", 8},
      {"resources", 1}, {"tray", 11},     {"webview", 5},   {"window", 27},
  };
  EXPECT_EQ(per_group, expected);
}

TEST(AccessCheck, AllowsListedOperationsOnlyForTheMainWindowsOwnPage) {
  const auto access = built().access;
  struct Case {
    const char* operation;
    const char* window;
    bool local;
    bool allowed;
  };
  // window.set_title is a real operation that simply is not listed; window labels match exactly,
  // so "main2" and "Main" are refused, as is any call from a non-local page.
  const Case cases[] = {
      {"window.destroy", "main", true, true},      {"webview.set_zoom", "main", true, true},
      {"clipboard.read_text", "main", true, true}, {"event.listen", "main", true, true},
      {"window.set_title", "main", true, false},   {"window.set_size", "main", true, false},
      {"no.such_operation", "main", true, false},  {"window.destroy", "other", true, false},
      {"window.destroy", "main2", true, false},    {"window.destroy", "Main", true, false},
      {"window.destroy", "main", false, false},
  };
  for (const auto& c : cases) {
    // A returned string is a refusal; nullopt means the call is allowed.
    const auto refusal = shell::check_access(access, c.operation, {c.window, c.local});
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.operation << " in " << c.window;
    if (refusal) {
      // The refusal text has to name the refused operation.
      EXPECT_NE(refusal->find(c.operation), std::string::npos);
    }
  }
}

TEST(GlobPattern, MatchesLabels) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},     {"main", "mai", false},     {"main", "", false},
      {"m*", "main", true},       {"*n", "main", true},       {"*", "", true},
      {"m?in", "main", true},     {"m?in", "min", false},     {"[lm]ain", "main", true},
      {"[!m]ain", "main", false}, {"[a-z]ain", "main", true}, {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
  };
  for (const auto& c : cases) {
    auto pattern = shell::GlobPattern::parse(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " / " << c.label;
  }
  // An unclosed bracket makes parse fail rather than treat '[' as a literal.
  EXPECT_FALSE(shell::GlobPattern::parse("ma[in"));
}

TEST(SemVer, ParsesOnlySemanticVersions) {
  EXPECT_EQ(shell::SemVer::parse("0.1.0"), (shell::SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(shell::SemVer::parse("1.2.3-rc.1+b5"), (shell::SemVer{1, 2, 3, "rc.1", "b5"}));
  // A leading zero, a missing or extra part, and an empty pre-release after '-' are all rejected.
  for (const char* bad : {"0.1", "01.1.0", "1.2.3.4", "1.2.x", "", "1.2.3-", "1..3"}) {
    EXPECT_FALSE(shell::SemVer::parse(bad)) << bad;
  }
}

TEST(ScriptHash, IsTheSha256OfTheInjectedBridgeScript) {
  const auto script = shell::bootstrap_script();
  guint8 digest[32];
  gsize size = sizeof digest;
  // Uses GLib to compute SHA-256 over the script's exact bytes, then base64-encodes the digest
  // into the CSP hash source form.
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()),
                    static_cast<gssize>(script.size()));
  // size goes in as the buffer length and comes back as the digest length, 32 for SHA-256.
  g_checksum_get_digest(checksum, digest, &size);
  g_checksum_free(checksum);
  // g_base64_encode allocates the result, which is released with g_free once compared.
  gchar* base64 = g_base64_encode(digest, size);
  EXPECT_EQ(shell::bootstrap_script_hash(), std::string("'sha256-") + base64 + "'");
  g_free(base64);
  EXPECT_NE(script.find("__rowlark_shell__"), std::string_view::npos);
}

TEST(PageAssets, ServeTheBuiltPageAndWhatItNames) {
  const shell::Assets assets{page_assets(), {}};
  ASSERT_FALSE(assets.files.empty());
  EXPECT_EQ(assets.files.front().path, "/index.html");
  auto index = shell::serve_asset(assets, "/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->content_type, "text/html");
  const std::string& html = index->body;
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<meta charset=\"UTF-8\""), std::string::npos);
  EXPECT_NE(html.find("content=\"width=device-width, initial-scale=1.0\""), std::string::npos);
  EXPECT_NE(html.find("<title>Rowlark</title>"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"app\"></div>"), std::string::npos);

  // Capture group 1 is the asset path handed to serve_asset; the hashed part of the name is
  // exactly 8 characters.
  const std::regex script(
      R"re(<script type="module" crossorigin src="(/assets/index-[A-Za-z0-9_-]{8}\.js)")re");
  const std::regex style(
      R"re(<link rel="stylesheet" crossorigin href="(/assets/index-[A-Za-z0-9_-]{8}\.css)")re");
  std::smatch script_match, style_match;
  ASSERT_TRUE(std::regex_search(html, script_match, script)) << html;
  ASSERT_TRUE(std::regex_search(html, style_match, style)) << html;
  auto js = shell::serve_asset(assets, script_match[1].str());
  auto css = shell::serve_asset(assets, style_match[1].str());
  ASSERT_TRUE(js);
  ASSERT_TRUE(css);
  EXPECT_EQ(js->content_type, "text/javascript");
  EXPECT_EQ(css->content_type, "text/css");
  EXPECT_NE(js->body.find("open-file"), std::string::npos);
  // The page, its script and its stylesheet are the only three assets.
  EXPECT_EQ(assets.files.size(), 3u);
}

TEST(PageAssets, LookupIsExact) {
  const shell::Assets assets{page_assets(), {}};
  // No normalising is done: a missing leading slash, a different case, a trailing slash, a shorter
  // suffix or a ".." segment each miss.
  for (const char* missing : {"/", "index.html", "/INDEX.HTML", "/index.html/", "/index.htm",
                              "/assets/", "/../index.html"}) {
    EXPECT_FALSE(shell::serve_asset(assets, missing)) << missing;
  }
}

TEST(Brotli, DecompressesWholeAndRejectsDamagedBytes) {
  const shell::Assets assets{page_assets(), {}};
  // Copies the first asset's stored Brotli bytes so they can be cut and extended below.
  const std::string packed(assets.files.front().compressed);
  EXPECT_TRUE(shell::brotli_decompress(packed));
  // Both a truncated stream and extra bytes after a complete one must fail, not yield partial
  // data.
  EXPECT_FALSE(shell::brotli_decompress(packed.substr(0, packed.size() / 2)));
  EXPECT_FALSE(shell::brotli_decompress(packed + "trailing"));
  EXPECT_FALSE(shell::brotli_decompress("not brotli at all"));
}

// Each directive allows the page's own origin only (scripts also the shell's own hashed
// script); everything else falls to default-src 'none'.
TEST(ContentSecurityPolicy, AllowsOnlyThePagesOwnOrigin) {
  const std::string policy = shell::content_security_policy({"'sha256-abc='"});
  std::map<std::string, std::string> directives;
  // Each match is one "name value" pair, optionally ended by ';'.
  std::regex directive(R"(\s*([a-z-]+) ([^;]+);?)");
  for (std::sregex_iterator it(policy.begin(), policy.end(), directive), end; it != end; ++it) {
    // emplace returns false in .second when a name is already present, which flags a repeated
    // directive.
    EXPECT_TRUE(directives.emplace((*it)[1], (*it)[2]).second) << "twice: " << (*it)[1];
  }
  EXPECT_EQ(directives["default-src"], "'none'");
  EXPECT_EQ(directives["script-src"], "'self' 'sha256-abc='");
  for (const char* name : {"style-src", "img-src", "font-src", "connect-src"}) {
    EXPECT_EQ(directives[name], "'self'") << name;
  }
  for (const char* name : {"base-uri", "form-action", "frame-ancestors"}) {
    EXPECT_EQ(directives[name], "'none'") << name;
  }
  // default-src, script-src, four 'self' directives and three 'none' ones make 9.
  EXPECT_EQ(directives.size(), 9u) << policy;
}

}  // namespace
}  // namespace rowlark::lib
