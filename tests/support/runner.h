#pragma once
// Drives the command runner's line protocol in memory: requests in, reply lines out.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runner_services.h"

namespace rowlark::testing {

inline std::vector<std::string> run_lines(const std::vector<std::string>& requests) {
  std::stringstream in;
  for (const auto& request : requests) in << request << '\n';
  std::stringstream out;
  tools::run_command_lines(in, out);
  std::vector<std::string> replies;
  for (std::string line; std::getline(out, line);) replies.push_back(line);
  return replies;
}

// A file in a fresh temporary folder, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& content, const std::string& name = "table.csv") {
    dir_ = std::filesystem::temp_directory_path() /
           ("rowlark-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / name).string();
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { std::filesystem::remove_all(dir_); }
  const std::string& path() const { return path_; }

 private:
  static int& counter() {
    static int value = 0;
    return value;
  }
  std::filesystem::path dir_;
  std::string path_;
};

}  // namespace rowlark::testing
