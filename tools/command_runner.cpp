// rowlark-commands: the real command handler behind a line protocol, for scripts,
// benchmarks and tests. One JSON request per input line, one reply line per request.

#include <iostream>

#include "runner_services.h"

int main() {
  std::ios::sync_with_stdio(false);
  rowlark::tools::run_command_lines(std::cin, std::cout);
  return 0;
}
