#pragma once
// Reading back what a command wrote, and the runner's lines for saving.

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace rowlark::testing {

// The whole content of a file, as bytes ("" when it cannot be read).
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The folder part of a path ("/a/b" for "/a/b/c.csv").
inline std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// A request line of the runner.
inline std::string request_line(const std::string& command, const nlohmann::ordered_json& args =
                                                                nlohmann::ordered_json::object()) {
  return nlohmann::ordered_json{{"cmd", command}, {"args", args}}.dump();
}

// The reply of a save that wrote `path`.
inline std::string saved_reply(const std::string& path) {
  return R"({"ok":{"path":)" + nlohmann::ordered_json(path).dump() + "}}";
}

}  // namespace rowlark::testing
