// Fuzz target: the input decodes into a session of commands over all thirty, run on the
// real command handler and on the plain model of the tests side by side; any reply, or
// any file written, that differs between them aborts with the session's log.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model_sessions/session.h"

namespace {

// What the sessions open: small tables with the shapes that matter (one column, two
// empty cells, ragged rows, a byte-order mark and CR LF, quoting, Unicode), an empty
// file, and more rows than a reply carries.
std::vector<std::string> session_inputs() {
  std::string long_table = "n,t,v\n";
  for (int i = 0; i < 130; ++i) {
    long_table += std::to_string((i * 37) % 101) + "," + (i % 3 ? "b" : "A") +
                  std::to_string(i % 7) + "," + (i % 5 ? "" : "x") + "\n";
  }
  return {
      "a\nb\nc\nd\ne\n",
      ",\n",
      "a\nx\n",
      "h1,h2,h3\n1,x,\n10,y,\n9,,z\n,X,\xC3\xA9\n",
      "\xEF\xBB\xBFname,qty\r\n\xC3\x89"
      "clair,\"1,234.5\"\r\n\xC3\xA9"
      "clair,-5,\r\n  ,007\r\n",
      "",
      "p,q\n\"a,b\",\"x\"\"y\"\n\"multi\nline\",\xCE\xA3\xCE\x91\xCE\xA3\n",
      long_table,
  };
}

// Sessions of at most this many commands: longer inputs are cut, so a run stays quick.
constexpr size_t kMaxBytes = 1 + 8 * 48;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const rowlark::model_sessions::SessionFiles files(session_inputs());
  const std::string difference =
      rowlark::model_sessions::run_session(files, data, std::min(size, kMaxBytes), 8);
  if (!difference.empty()) {
    std::fprintf(stderr, "model_session_fuzzer: the engine and the model differ at\n%s\n",
                 difference.c_str());
    std::abort();
  }
  return 0;
}
