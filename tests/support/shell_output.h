#pragma once
// Running a shell command from a test and taking all it printed.

#include <cstdio>
#include <string>

namespace rowlark::testing {

struct ShellOutput {
  std::string text;  // standard output (and whatever the command sends there)
  int status = -1;   // as pclose gives it; -1 when the command could not be started
};

inline ShellOutput run_shell(const std::string& command) {
  ShellOutput output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.text.append(buffer, n);
  output.status = pclose(pipe);
  return output;
}

}  // namespace rowlark::testing
