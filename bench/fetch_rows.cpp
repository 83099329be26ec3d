// Times fetch_rows through the real command handler: opens a file, then fetches aligned
// chunks of 100 rows at random places and prints the mean and the slowest answers.
//
//   fetch_rows FILE [REQUESTS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "call_command.h"
#include "commands/dispatch.h"

namespace {

using rowlark::commands::Json;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fetch_rows FILE [REQUESTS]\n");
    return 2;
  }
  // Without a second argument the run makes 10,000 requests; std::atoi turns text that is not a
  // number into 0.
  const int requests = argc > 2 ? std::atoi(argv[2]) : 10000;
  rowlark::model::CsvCache cache;
  rowlark::commands::CommandContext context{&cache, nullptr, nullptr};
  std::string reply;
  // The open has to succeed, because its reply supplies total_rows, which bounds every start
  // chosen below.
  if (!rowlark::bench::call_command(context, "open_file_path", Json{{"path", argv[1]}}, reply)) {
    std::fprintf(stderr, "open failed: %s\n", reply.c_str());
    return 1;
  }
  const uint64_t total_rows = Json::parse(reply)["total_rows"].get<uint64_t>();
  // A fixed seed makes every run ask for the same sequence of starts, so runs on different builds
  // are comparable.
  std::mt19937_64 random(42);
  std::vector<double> micros;
  micros.reserve(requests);
  size_t reply_bytes = 0;
  for (int i = 0; i < requests; ++i) {
    // Starts are multiples of 100 from 0 up to total_rows rounded down to a hundred: with 1,050
    // rows, random() % 11 * 100 gives 0, 100, ..., 1000.
    const uint64_t start = random() % (total_rows / 100 + 1) * 100;
    const auto before = std::chrono::steady_clock::now();
    rowlark::bench::call_command(context, "fetch_rows", Json{{"start", start}, {"count", 100}},
                                 reply);
    // Only the dispatch is inside the timed span; summing reply sizes happens after it.
    const auto after = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(after - before).count());
    reply_bytes += reply.size();
  }
  // Sorting turns percentiles into index picks: with 10,000 requests, p50 is micros[5000] and p99
  // is micros[9900].
  std::sort(micros.begin(), micros.end());
  double sum = 0;
  for (double value : micros) sum += value;
  std::printf(
      "fetch_rows of 100 rows over %llu rows, %d requests: mean %.1f us, p50 %.1f us, "
      "p99 %.1f us, max %.1f us; %.0f reply bytes on average\n",
      static_cast<unsigned long long>(total_rows), requests, sum / requests,
      micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.back(),
      static_cast<double>(reply_bytes) / requests);
  return 0;
}
