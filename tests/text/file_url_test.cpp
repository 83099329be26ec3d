// The file-URL conversion, against fixed cases and against the WHATWG reference parser
// (tests/reference/file_url.mjs on node) for a wider table.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/shell_output.h"
#include "text/file_url.h"

namespace rowlark::text {
namespace {

// One fixed case: a URL and the local path expected, or nullopt when the URL names none.
struct Case {
  std::string url;
  std::optional<std::string> path;
};

// By these cases, any scheme converts when the host is empty or localhost, in any case. Dot
// segments and escaped dots are resolved and a fragment is cut off. Another host, text that is no
// URL, and a NUL byte, escaped or raw, give no path.
TEST(FileUrlToPath, ConvertsLocalUrlsOnly) {
  // The raw-NUL case builds its string with an explicit length of 22, so the NUL byte stays inside
  // it instead of ending the literal.
  const Case cases[] = {
      {"file:///tmp/a%20b.csv", "/tmp/a b.csv"},
      {"file://localhost/home/ann/x.csv", "/home/ann/x.csv"},
      {"FILE://LOCALHOST/x.csv", "/x.csv"},
      {"file:///a/./b/../c.csv", "/a/c.csv"},
      {"file:///a/%2e%2E/c.csv", "/c.csv"},
      {"file:///caf%C3%A9.csv", "/caf\xC3\xA9.csv"},
      {"file:///%FF", "/\xFF"},  // bytes: the caller decides whether they are text
      {"file:///a%2Fb", "/a/b"},
      {"file:///x#frag?no", "/x"},
      {"  file:///x\t.csv\n", "/x.csv"},
      {"foo:/bar/x.csv", "/bar/x.csv"},  // the scheme is not examined
      {"foo://localhost/x.csv", "/x.csv"},
      {"foo:///x.csv", "/x.csv"},
      {"http://localhost/x.csv", "/x.csv"},
      // A trailing drive letter, also one that was percent-escaped, keeps a final "/".
      {"file:///C:", "/C:/"},
      {"file:///C|", "/C:/"},
      {"file:///data/a%3A", "/data/a:/"},
      {"file:///data/b|", "/data/b|/"},
      {"file:///data/1:", "/data/1:"},
      {"file:///a:b", "/a:b"},
      // A NUL byte would end the path early in every file call.
      {"file:///tmp/a.csv%00.txt", std::nullopt},
      {std::string("file:///tmp/a.csv\0.txt", 22), std::nullopt},
      {"file://server/share/x.csv", std::nullopt},
      {"https://example.com/x.csv", std::nullopt},
      {"mailto:ann@example.com", std::nullopt},
      {"foo://localhost", std::nullopt},
      {"/tmp/x.csv", std::nullopt},
      {"not a url", std::nullopt},
      {"http://[::1/x", std::nullopt},
  };
  // Streaming the URL names the failing case in the message.
  for (const auto& c : cases) {
    EXPECT_EQ(file_url_to_path(c.url), c.path) << c.url;
  }
}

// Lowercase hex, high nibble first, two digits per byte: "/a" gives "2f61". Paths with any bytes
// then compare as plain ASCII with the reference's expected text.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Validity and conversion of every case as the reference parser sees them.
TEST(FileUrlToPath, AgreesWithTheReferenceParser) {
  // The source tree's root, taken from ROWLARK_SOURCE_DIR, locates the reference script and its
  // installed package.
  const std::string root = ROWLARK_SOURCE_DIR;
  // Skips rather than fails when the reference package is not installed, testing for its
  // package.json.
  if (!std::ifstream(root + "/tests/reference/node_modules/whatwg-url/package.json")) {
    GTEST_SKIP() << "run scripts/setup.sh: tests/reference has no whatwg-url";
  }
  // The table covers hosts, drive letters, escapes, IP address forms, ports, other schemes,
  // control and non-ASCII bytes and malformed text; the last group are answers a file dialog may
  // give.
  const std::vector<std::string> urls = {
      "file:///tmp/a%20b.csv",
      "file://localhost/x",
      "file://LocalHost/x",
      "file://local%68ost/x",
      "file:x.csv",
      "file:/x.csv",
      "file:\\\\host\\share\\x",
      "file:///C:/x/../..",
      "file:///C|/x",
      "file:///C:",
      "file:///x/C%7C",
      "http://localhost/d:",
      "file:///a:",
      "file://C:/x",
      "file:///../../x",
      "file:///a/b/%2e%2e/c",
      "file:///a?q#f",
      "file:///%zz%4",
      "file:///%C3%28",
      "file://host/x",
      "file://[::1]/x",
      "file://[::1/x",
      "file://1.2.3.4/x",
      "file://1.2.3.256/x",
      "file://0x7f.1/x",
      "file://09/x",
      "file://a b/x",
      "file://a%20b/x",
      "file://a^b/x",
      "file://ex%ample/x",
      "file:///x y",
      "http://localhost/x",
      "http://localhost:80/x",
      "http://localhost:99999/x",
      "http://localhost:/x",
      "http://user:pw@localhost/x",
      "http://@localhost/x",
      "http://a@/x",
      "http:/x",
      "http:x",
      "http://",
      "https:///x",
      "ws://localhost",
      "foo:/x/y",
      "foo://localhost/x",
      "foo://LOCALHOST/x",
      "foo:///x",
      "foo://",
      "foo:",
      "foo:bar",
      "foo://h:1/x",
      "foo://h:x/x",
      "foo://a b/x",
      "foo://[::1]/x",
      "foo://[zz]/x",
      "foo:/.//x",
      "foo:/a/../../x",
      "mailto:a@b",
      "javascript:alert(1)",
      "data:text/plain,hi",
      "1http://x/",
      "+x:/y",
      "a+b-c.d:/x",
      "ht tp://x/",
      "",
      " ",
      "/abs",
      "rel/x",
      "\x01",
      "file:///x\x02",
      "file:///caf\xC3\xA9",
      "file:///\xE2\x80\xAE",
      "http://[1:2:3:4:5:6:7:8]/x",
      "http://[1::2::3]/x",
      "http://[::ffff:1.2.3.4]/x",
      "http://[::1.2.3]/x",
      "http://0x100000000/x",
      "http://4294967295/x",
      "http://4294967296/x",
      "http://1.2.3.4.5/x",
      "http://1.2.3.4./x",
      "http://foo.09/x",
      "http://foo.0x/x",
      "http://%41.com/x",
      "http://%zz/x",
      "http://x/%2e%2e/%2e/y",
      "http:\\\\localhost\\x\\y",
      "file:///a\\b",
      // dialog answers
      "file:///tmp/Report.CSV",
      "file:///tmp/table.tsv",
      "file://example.com/tmp/x.csv",
      "file://localhost/tmp/a%20b.csv",
      "file:///tmp/a%2520b.csv",
      "file:///tmp/%E2%82%AC%20sales.2024.csv",
      "file:///tmp/%FF.csv",
      "file:///home/ann/My%20Files/data%2Ccopy.csv",
  };
  // The cases go to the script as one JSON array in a temporary file read on standard input.
  const std::string input_path = ::testing::TempDir() + "/file_url_cases.json";
  std::ofstream(input_path) << nlohmann::json(urls).dump();
  // Standard error is merged into the captured output, so a failing script's message appears in
  // the assertion below.
  const std::string command =
      "node " + root + "/tests/reference/file_url.mjs < " + input_path + " 2>&1";
  const testing::ShellOutput output = testing::run_shell(command);
  // The status is as pclose gives it; -1 means node could not be started.
  ASSERT_EQ(output.status, 0) << output.text;
  // The output must be exactly the JSON array; any other text printed makes the parse throw.
  const auto expected = nlohmann::json::parse(output.text);
  // One entry per URL, in the same order, each with "valid" and "path".
  ASSERT_EQ(expected.size(), urls.size());
  for (size_t i = 0; i < urls.size(); ++i) {
    // Validity is checked apart from conversion, since a URL can be valid and still name no local
    // path.
    EXPECT_EQ(parse_url(urls[i]).has_value(), expected[i]["valid"].get<bool>()) << urls[i];
    const auto path = file_url_to_path(urls[i]);
    const auto& want = expected[i]["path"];
    // A missing path on either side becomes "null", so an absent path only matches a null from the
    // reference.
    EXPECT_EQ(path ? hex(*path) : "null", want.is_null() ? "null" : want.get<std::string>())
        << urls[i];
  }
}

// Paths travel to the page and back as JSON texts: a name that is not UTF-8 must come
// back byte for byte, and every text path must stay exactly itself.
TEST(PathAsText, TextPathsStayThemselvesOtherBytesRoundTripAsFileUrls) {
  // A relative path is made absolute against the current directory, so the expectations are built
  // from it.
  const std::string here = std::filesystem::current_path().string();
  const struct {
    std::string path;
    std::string text;
  } cases[] = {
      {"/data/plain.csv", "/data/plain.csv"},
      {"rel/caf\xC3\xA9.csv", "rel/caf\xC3\xA9.csv"},
      {"file:///data/%41.csv", "file:///data/%41.csv"},  // a relative path that looks like one
      {"/data/\xFF.csv", "file:///data/%FF.csv"},
      {"/a b/%41/\xE9?#.csv", "file:///a%20b/%2541/%E9%3F%23.csv"},
      {"/x/./../\xFF//y", "file:///x/./../%FF//y"},  // dot segments kept, unlike a URL parser
      {"\xFF.csv", "file://" + here + "/%FF.csv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_as_text(c.path), c.text) << c.path;
    // An absolute path comes back as itself, and so does a relative one whose text was left
    // unchanged. The others, such as the last case, come back joined to the current directory.
    const std::string absolute =
        c.path.front() == '/' || c.text == c.path ? c.path : here + "/" + c.path;
    EXPECT_EQ(path_from_text(c.text), absolute) << c.text;
  }
  // Texts that stay themselves although they start like a file URL.
  for (const char* text :
       {"file:///data/%C3%A9.csv", "file:///a%00%FF", "file://host/%FF", "file:/%FF"}) {
    // Each differs from what path_as_text writes in the cases above: an escape of valid UTF-8, an
    // escaped NUL, a host, and a single slash after the scheme.
    EXPECT_EQ(path_from_text(text), text);
  }
}

// Trailing slashes and a final "." are dropped before the last segment is taken, so "a/./" gives
// "a" and "./a" gives "a". A path made only of slashes or dots, or whose last segment is "..",
// comes back whole.
TEST(FileNameOf, Table) {
  const struct {
    std::string_view path;
    std::string_view name;
  } cases[] = {
      {"/Users/x/data.csv", "data.csv"},
      {"/Users/x/data.csv/", "data.csv"},
      {"/Users/x/data.csv//", "data.csv"},
      {"data.csv", "data.csv"},
      {"a//b", "b"},
      {"a/./", "a"},
      {"a/.", "a"},
      {"./a", "a"},
      {"../a", "a"},
      {"/", "/"},
      {"//", "//"},
      {"", ""},
      {".", "."},
      {"./", "./"},
      {"..", ".."},
      {"a/b/..", "a/b/.."},
      {"a/../", "a/../"},
      {"a/b/../.", "a/b/../."},
      {".hidden", ".hidden"},
      {"/x/...", "..."},
  };
  // The path is streamed into the message, so a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(file_name_of(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace rowlark::text
