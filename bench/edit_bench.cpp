// Times filters, edits and their undo through the real command handler on a large file,
// and checks that memory stays bounded over long editing sessions. Prints one JSON
// object per line (bench/edit_benchmark.py turns them into a table beside the peers).
//
//   edit_bench scale FILE           filters, row and column edits, undo, memory after each
//   edit_bench updates FILE [N]     N update_cell calls on one row (default 1,000,000)
//   edit_bench columns FILE [N]     N delete_column/undo pairs (default 10,000)
//
// Memory is the process's resident set (VmRSS) and its peak (VmHWM, reset through
// /proc/self/clear_refs where the kernel allows), in bytes.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "commands/dispatch.h"

namespace {

using rowlark::commands::Json;

class Engine {
 public:
  Engine() : context_{&cache_, nullptr, nullptr} {}

  // Runs a command; its reply (the error text on failure, which ends the benchmark).
  Json call(const std::string& name, Json args = Json::object()) {
    bool ok = false;
    std::string reply;
    rowlark::commands::Request request{name, std::move(args), [&](bool success, std::string json) {
                                         ok = success;
                                         reply = std::move(json);
                                       }};
    rowlark::commands::dispatch_command(std::move(request), context_);
    if (!ok) {
      std::fprintf(stderr, "%s failed: %s\n", name.c_str(), reply.c_str());
      std::exit(1);
    }
    return Json::parse(reply);
  }

  // Milliseconds a command takes.
  double time(const std::string& name, Json args = Json::object()) {
    const auto before = std::chrono::steady_clock::now();
    call(name, std::move(args));
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
        .count();
  }

 private:
  rowlark::model::CsvCache cache_;
  rowlark::commands::CommandContext context_;
};

// A value of /proc/self/status, in bytes ("VmRSS", "VmHWM").
uint64_t status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}

bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

uint64_t file_size(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

void print(const Json& line) { std::printf("%s\n", line.dump().c_str()); }

// Memory now, as a multiple of the file's size too.
Json memory(uint64_t size) {
  const uint64_t rss = status_bytes("VmRSS");
  return {{"rss_bytes", rss}, {"rss_per_file_byte", static_cast<double>(rss) / size}};
}

// Times one command, with the highest resident set while it ran as a multiple of the
// memory the open table took (when the kernel lets the peak be reset).
Json timed_with_peak(Engine& engine, const std::string& name, const Json& args,
                     uint64_t table_bytes) {
  const bool reset = reset_peak();
  Json figure = {{"ms", engine.time(name, args)}};
  if (reset && table_bytes) {
    const uint64_t peak = status_bytes("VmHWM");
    figure.update(
        {{"peak_bytes", peak}, {"peak_per_table_byte", static_cast<double>(peak) / table_bytes}});
  }
  return figure;
}

// First call (as a user meets it) and the best of three more.
Json first_and_best(Engine& engine, const std::string& name, const Json& args,
                    const std::string& undo_with = "") {
  std::vector<double> times;
  for (int i = 0; i < 4; ++i) {
    times.push_back(engine.time(name, args));
    if (!undo_with.empty()) engine.call(undo_with);
  }
  return {{"first_ms", times[0]}, {"best_ms", *std::min_element(times.begin() + 1, times.end())}};
}

int scale(const char* path) {
  const uint64_t size = file_size(path);
  Engine engine;
  const auto before = std::chrono::steady_clock::now();
  const Json opened = engine.call("open_file_path", {{"path", path}});
  const double open_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
  const uint64_t rows = opened["total_rows"];
  Json line = {{"figure", "open"}, {"ms", open_ms}, {"rows", rows}, {"file_bytes", size}};
  line.update(memory(size));
  print(line);
  // What the open table takes: the yardstick of the column changes' peaks.
  const uint64_t table_bytes = status_bytes("VmRSS");

  // Filters: the name column ("Anna Smith", "José García", ...), the city column.
  struct FilterCase {
    const char* name;
    size_t column;
    const char* op;
    const char* value;
  };
  for (const FilterCase& filter :
       {FilterCase{"contains", 1, "contains", "an"},
        FilterCase{"starts_with", 1, "starts_with", "jo"},
        FilterCase{"starts_with (non-ASCII)", 2, "starts_with", "z\xC3\xBC"}}) {
    const Json args = {{"column", filter.column}, {"op", filter.op}, {"value", filter.value}};
    Json figure = first_and_best(engine, "set_filter", args);
    const Json state = engine.call("get_filter_state");
    figure.update({{"figure", std::string("set_filter ") + filter.name},
                   {"value", filter.value},
                   {"passing_rows", state["filtered_total"]}});
    print(figure);
    engine.call("clear_all_filters");
  }

  // Row edits, without a filter and with one (each then rebuilds the view).
  for (bool filtered : {false, true}) {
    if (filtered) engine.call("set_filter", {{"column", 1}, {"op", "contains"}, {"value", "an"}});
    const std::string suffix = filtered ? " (filter active)" : "";
    Json figure = first_and_best(
        engine, "update_cell", {{"row", rows / 2}, {"col", 1}, {"value", "Changed Name"}}, "undo");
    figure["figure"] = "update_cell" + suffix;
    print(figure);
    figure = first_and_best(engine, "add_row", Json::object(), "undo");
    figure["figure"] = "add_row" + suffix;
    print(figure);
    figure = first_and_best(engine, "duplicate_row", {{"row", rows / 3}}, "undo");
    figure["figure"] = "duplicate_row" + suffix;
    print(figure);
    figure = first_and_best(engine, "delete_row", {{"row", rows / 4}}, "undo");
    figure["figure"] = "delete_row" + suffix;
    print(figure);
    engine.call("delete_row", {{"row", rows / 4}});
    figure = first_and_best(engine, "undo", Json::object(), "redo");
    engine.call("undo");
    figure["figure"] = "undo of delete_row" + suffix;
    print(figure);
  }
  engine.call("clear_all_filters");

  // Column changes and their undo, with their peak memory and the memory they leave
  // behind. The description column is the widest, so its copy in the history is the
  // largest.
  struct ColumnCase {
    const char* name;
    Json args;
  };
  for (const ColumnCase& change :
       {ColumnCase{"add_column", Json::object()}, ColumnCase{"delete_column", {{"col", 6}}},
        ColumnCase{"reorder_column", {{"from", 0}, {"to", 9}}}}) {
    for (int round = 0; round < 2; ++round) {
      const std::string again = round ? " (again)" : "";
      Json figure = timed_with_peak(engine, change.name, change.args, table_bytes);
      figure["figure"] = change.name + again;
      figure.update(memory(size));
      print(figure);
      figure = timed_with_peak(engine, "undo", Json::object(), table_bytes);
      figure["figure"] = std::string("undo of ") + change.name + again;
      figure.update(memory(size));
      print(figure);
      if (round == 0) {
        figure = timed_with_peak(engine, "redo", Json::object(), table_bytes);
        figure["figure"] = std::string("redo of ") + change.name;
        figure.update(memory(size));
        print(figure);
        engine.call("undo");
      }
    }
  }
  return 0;
}

// Runs `step` `count` times. The peak resident set during the first 50 steps, and the
// peak during all the steps after them: a bounded session has the two equal.
template <typename Step>
int bounded(const char* figure, const char* path, size_t count, Step&& step) {
  Engine engine;
  engine.call("open_file_path", {{"path", path}});
  const uint64_t opened = status_bytes("VmRSS");
  const bool peak_reset = reset_peak();
  const auto before = std::chrono::steady_clock::now();
  for (size_t i = 0; i < std::min<size_t>(50, count); ++i) step(engine, i);
  const uint64_t rss_50 = status_bytes("VmRSS");
  const uint64_t peak_50 = status_bytes("VmHWM");
  reset_peak();
  for (size_t i = 50; i < count; ++i) step(engine, i);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  print({{"figure", figure},
         {"steps", count},
         {"seconds", seconds},
         {"rss_opened_bytes", opened},
         {"rss_after_50_bytes", rss_50},
         {"peak_first_50_bytes", peak_50},
         {"peak_after_50_bytes", status_bytes("VmHWM")},
         {"rss_end_bytes", status_bytes("VmRSS")},
         {"peak_was_reset", peak_reset}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: edit_bench scale|updates|columns FILE [N]\n");
    return 2;
  }
  const std::string mode = argv[1];
  const char* path = argv[2];
  if (mode == "scale") return scale(path);
  if (mode == "updates") {
    const size_t count = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1000000;
    return bounded("update_cell on one row", path, count, [](Engine& engine, size_t i) {
      // Texts of changing lengths, so no record could simply be reused in place.
      engine.call("update_cell",
                  {{"row", 0}, {"col", 1}, {"value", std::string(1 + i % 97, 'a' + i % 26)}});
    });
  }
  if (mode == "columns") {
    const size_t count = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 10000;
    return bounded("delete_column and undo", path, count, [](Engine& engine, size_t) {
      engine.call("delete_column", {{"col", 6}});
      engine.call("undo");
    });
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
