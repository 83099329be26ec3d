// Times describe_column on chosen columns and save_csv through the real command handler,
// in one process with the file opened once: the fastest and the median of N attempts,
// which shows the engine's own cost on a machine that is not idle. The save is then timed
// once more through the writer itself, its flush (fsync) apart from the rest: the write
// alone is what a peer that does not flush compares with.
//
//   stats_save [--sort COLUMN] [--write-only] FILE OUT [ATTEMPTS] [COLUMN...]
//
// Columns default to 3 and 2. --sort sorts the table by COLUMN first (ascending, not timed).
// --write-only times only the writer's save, its write apart from its flush, and leaves OUT
// in place (for a benchmark that compares the bytes).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "call_command.h"
#include "commands/dispatch.h"
#include "csvfile/writer.h"

namespace {

using rowlark::commands::Json;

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

// The system's own calls, with the time spent in fsync counted.
class TimedSync final : public rowlark::csvfile::FileSystem {
 public:
  int sync(int fd) override {
    const auto before = std::chrono::steady_clock::now();
    const int error = FileSystem::sync(fd);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    return error;
  }
  double seconds = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<int> sort_column;
  bool write_only = false;
  for (;;) {
    if (argc > 2 && std::string(argv[1]) == "--sort") {
      sort_column = std::atoi(argv[2]);
      argc -= 2;
      argv += 2;
    } else if (argc > 1 && std::string(argv[1]) == "--write-only") {
      write_only = true;
      --argc;
      ++argv;
    } else {
      break;
    }
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: stats_save [--sort COLUMN] [--write-only] FILE OUT [ATTEMPTS] "
                 "[COLUMN...]\n");
    return 2;
  }
  const int attempts = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  std::vector<int> columns;
  for (int i = 4; i < argc; ++i) columns.push_back(std::atoi(argv[i]));
  if (columns.empty()) columns = {3, 2};
  rowlark::model::CsvCache cache;
  rowlark::commands::CommandContext context{&cache, nullptr, nullptr};
  std::string reply;
  if (!rowlark::bench::call_command(context, "open_file_path", Json{{"path", argv[1]}}, reply)) {
    std::fprintf(stderr, "open failed: %s\n", reply.c_str());
    return 1;
  }
  if (sort_column &&
      !rowlark::bench::call_command(context, "sort_column",
                                    Json{{"col", *sort_column}, {"ascending", true}}, reply)) {
    std::fprintf(stderr, "sort_column failed: %s\n", reply.c_str());
    return 1;
  }
  if (write_only) columns.clear();
  for (const int column : columns) {
    const std::string what = "describe_column " + std::to_string(column);
    report(what.c_str(), attempts, [&] {
      if (rowlark::bench::call_command(context, "describe_column", Json{{"col", column}}, reply))
        return true;
      std::fprintf(stderr, "describe_column failed: %s\n", reply.c_str());
      return false;
    });
  }
  if (!write_only)
    report("save_csv", attempts, [&] {
      if (rowlark::bench::call_command(context, "save_csv", Json{{"path", argv[2]}}, reply))
        return true;
      std::fprintf(stderr, "save_csv failed: %s\n", reply.c_str());
      return false;
    });
  // The same save as the command's (see save_commands.cpp), with its flush timed apart.
  std::vector<double> writes, flushes;
  for (int i = 0; i < attempts; ++i) {
    rowlark::model::CsvCache::Lock lock(cache);
    const rowlark::model::CsvDocument& document = *lock.document();
    rowlark::csvfile::CsvText text(document.headers, document.rows, std::nullopt, document.lf_only);
    TimedSync fs;
    const auto before = std::chrono::steady_clock::now();
    if (!rowlark::csvfile::write_text_file(argv[2], text, document.had_bom, fs)) {
      std::fprintf(stderr, "write_text_file failed\n");
      return 1;
    }
    const double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    writes.push_back(total - fs.seconds);
    flushes.push_back(fs.seconds);
  }
  std::sort(writes.begin(), writes.end());
  std::sort(flushes.begin(), flushes.end());
  std::printf("%-28s fastest %.3f s, median %.3f s\n", "save: write (all but fsync)",
              writes.front(), writes[writes.size() / 2]);
  std::printf("%-28s fastest %.3f s, median %.3f s\n", "save: fsync", flushes.front(),
              flushes[flushes.size() / 2]);
  if (!write_only) std::remove(argv[2]);
  return 0;
}
