/*
 * Calls rowlark::lib::run once, then exits with status zero when it returns.
 */
#include "lib/run.h"

int main() {
  rowlark::lib::run();
  return 0;
}
