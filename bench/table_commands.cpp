// Times commands through the real command handler on one opened file: opens FILE, then
// runs each command in turn and prints one JSON line per command with its wall time.
//
//   table_commands FILE NAME ARGS_JSON [NAME ARGS_JSON ...]
//
// Each line: {"cmd": NAME, "seconds": S, "cpu_seconds": C (all threads), "resident_before": B,
// "peak_resident": P (bytes: resident memory as the command began, and its highest point during
// the command, where /proc says), "ok": true|false,
// "reply_bytes": N, "summary": ...} where the summary is what a check needs (a list's length, a
// record's counts), so that a figure only counts when the command did the work. The open itself is
// timed too. An argument given as the string "$previous" is the previous command's reply (so a
// paste can take what a copy gave).
//
// One more name is the benchmark's own, not a command: write_sort_keys {"col": C, "path": P}
// writes each stored row's cell at C and then its first cell, one text a line, in the current
// order, so that a sort can be compared with a peer's.

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "commands/dispatch.h"

namespace {

using rowlark::commands::Json;

struct Reply {
  bool ok = false;
  std::string json;
};

Reply call(rowlark::commands::CommandContext& context, const std::string& name, Json args) {
  Reply reply;
  rowlark::commands::Request request{name, std::move(args), [&](bool ok, std::string json) {
                                       reply.ok = ok;
                                       reply.json = std::move(json);
                                     }};
  rowlark::commands::dispatch_command(std::move(request), context);
  return reply;
}

// The process's resident and peak resident memory in bytes (VmRSS, VmHWM), 0 where unknown.
struct Memory {
  size_t resident = 0;
  size_t peak = 0;
};

Memory memory() {
  Memory result;
  std::ifstream status("/proc/self/status");
  std::string line;
  auto kib = [](const std::string& text) {
    return static_cast<size_t>(std::strtoull(text.c_str() + text.find(':') + 1, nullptr, 10)) *
           1024;
  };
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) result.resident = kib(line);
    if (line.rfind("VmHWM:", 0) == 0) result.peak = kib(line);
  }
  return result;
}

// Starts a new peak at the present resident size, so that the next peak read is the
// command's own (Linux: "5" into clear_refs resets VmHWM).
void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// The parts of a reply that show the work was done; never the rows themselves.
Json summary(const Reply& reply) {
  if (!reply.ok) return reply.json;
  const Json value = Json::parse(reply.json);
  if (value.is_array()) return Json{{"length", value.size()}};
  if (value.is_string()) return Json{{"text_bytes", value.get_ref<const std::string&>().size()}};
  Json result = Json::object();
  for (const char* key :
       {"total_rows", "count", "pasted", "cut", "filtered_total", "unique", "total"}) {
    if (value.contains(key)) result[key] = value[key];
  }
  if (value.contains("top") && !value["top"].empty()) {
    result["top_value"] = value["top"][0]["value"];
  }
  if (value.contains("headers")) result["columns"] = value["headers"].size();
  if (value.contains("initial_rows") && !value["initial_rows"].empty()) {
    result["first_row"] = value["initial_rows"][0];
  }
  return result;
}

Reply write_sort_keys(rowlark::model::CsvCache& cache, const Json& args) {
  rowlark::model::CsvCache::Lock lock(cache);
  const rowlark::model::CsvDocument* document = lock.document();
  std::ofstream out(args.at("path").get<std::string>(), std::ios::binary);
  if (!document || !out) return {false, "\"no document or no file\""};
  const size_t col = args.at("col").get<size_t>();
  for (size_t row = 0; row < document->rows.size(); ++row) {
    out << document->rows.cell(row, col) << '\n' << document->rows.cell(row, 0) << '\n';
  }
  out.close();
  return {static_cast<bool>(out), "{}"};
}

// User and system time of the whole process so far, all threads.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void print(const std::string& name, double seconds, double cpu, Memory before, Memory after,
           const Reply& reply) {
  Json line = Json::object();
  line["cmd"] = name;
  line["seconds"] = seconds;
  line["cpu_seconds"] = cpu;
  line["resident_before"] = before.resident;
  line["peak_resident"] = after.peak;
  line["ok"] = reply.ok;
  line["reply_bytes"] = reply.json.size();
  line["summary"] = summary(reply);
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: table_commands FILE [NAME ARGS_JSON]...\n");
    return 2;
  }
  rowlark::model::CsvCache cache;
  rowlark::commands::CommandContext context{&cache, nullptr, nullptr};
  std::string previous;  // the JSON text of the last reply
  auto timed = [&](const std::string& name, Json args) {
    reset_peak();
    const Memory memory_before = memory();
    const double cpu_before = cpu_seconds();
    const auto before = std::chrono::steady_clock::now();
    Reply reply = name == "write_sort_keys" ? write_sort_keys(cache, args)
                                            : call(context, name, std::move(args));
    const auto after = std::chrono::steady_clock::now();
    const double cpu = cpu_seconds() - cpu_before;
    print(name, std::chrono::duration<double>(after - before).count(), cpu, memory_before, memory(),
          reply);
    if (reply.ok) previous = std::move(reply.json);
    // The summary's parse of a large reply is this tool's memory, not the engine's: what the
    // heap kept of it goes back, so that the next command begins where the engine is.
    malloc_trim(0);
    return reply.ok;
  };
  if (!timed("open_file_path", Json{{"path", argv[1]}})) return 1;
  for (int i = 2; i + 1 < argc; i += 2) {
    Json args = Json::parse(argv[i + 1], nullptr, false);
    if (args.is_discarded()) {
      std::fprintf(stderr, "arguments of %s are not JSON\n", argv[i]);
      return 2;
    }
    for (auto& [key, value] : args.items()) {
      if (value == "$previous") value = Json::parse(previous);
    }
    if (!timed(argv[i], std::move(args))) return 1;
  }
  return 0;
}
