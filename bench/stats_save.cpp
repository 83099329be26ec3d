// Times describe_column on chosen columns and save_csv through the real command handler,
// in one process with the file opened once: the fastest and the median of N attempts,
// which shows the engine's own cost on a machine that is not idle.
//
//   stats_save FILE OUT [ATTEMPTS] [COLUMN...]     (columns default to 3 and 2)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/dispatch.h"

namespace {

using rowlark::commands::Json;

bool call(rowlark::commands::CommandContext& context, const std::string& name, Json args,
          std::string& reply) {
  bool ok = false;
  rowlark::commands::Request request{name, std::move(args), [&](bool success, std::string json) {
                                       ok = success;
                                       reply = std::move(json);
                                     }};
  rowlark::commands::dispatch_command(std::move(request), context);
  return ok;
}

template <typename Work>
void report(const char* what, int attempts, Work&& work) {
  std::vector<double> seconds;
  for (int i = 0; i < attempts; ++i) {
    const auto before = std::chrono::steady_clock::now();
    if (!work()) return;
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count());
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%-28s fastest %.3f s, median %.3f s\n", what, seconds.front(),
              seconds[seconds.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: stats_save FILE OUT [ATTEMPTS] [COLUMN...]\n");
    return 2;
  }
  const int attempts = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  std::vector<int> columns;
  for (int i = 4; i < argc; ++i) columns.push_back(std::atoi(argv[i]));
  if (columns.empty()) columns = {3, 2};
  rowlark::model::CsvCache cache;
  rowlark::commands::CommandContext context{&cache, nullptr, nullptr};
  std::string reply;
  if (!call(context, "open_file_path", Json{{"path", argv[1]}}, reply)) {
    std::fprintf(stderr, "open failed: %s\n", reply.c_str());
    return 1;
  }
  for (const int column : columns) {
    const std::string what = "describe_column " + std::to_string(column);
    report(what.c_str(), attempts, [&] {
      if (call(context, "describe_column", Json{{"col", column}}, reply)) return true;
      std::fprintf(stderr, "describe_column failed: %s\n", reply.c_str());
      return false;
    });
  }
  report("save_csv", attempts, [&] {
    if (call(context, "save_csv", Json{{"path", argv[2]}}, reply)) return true;
    std::fprintf(stderr, "save_csv failed: %s\n", reply.c_str());
    return false;
  });
  std::remove(argv[2]);
  return 0;
}
