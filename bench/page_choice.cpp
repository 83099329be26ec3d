// Prints the page size the engine chooses for a big table's large buffers on this machine,
// and why, as one JSON line: {"huge": true|false, "reason": TEXT}. The choice is made by the
// same probe that a runner process makes when it opens a large file.

#include <cstdio>

#include "commands/dispatch.h"
#include "rows/page_size.h"

int main() {
  const rowlark::rows::PageChoice& choice = rowlark::rows::page_choice();
  const rowlark::commands::Json line{{"huge", choice.huge}, {"reason", choice.reason}};
  std::printf("%s\n", line.dump().c_str());
  return 0;
}
