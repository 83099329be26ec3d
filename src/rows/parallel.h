#pragma once
// Splitting one pass over the rows of a large table among the cores.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace rowlark::rows {

// The one rule of every pass split among the cores: how many threads `count` items are
// worth, one per core at most, none with fewer than `grain` items. Below twice the grain
// that is one, the calling thread: starting and joining threads would cost more than the
// items (and a small file or table then runs a whole command without starting any).
inline size_t worthwhile_threads(size_t count, size_t grain) {
  const size_t parts = count / std::max<size_t>(grain, 1);
  if (parts < 2) return 1;
  // Asked once: the system reads a file for it each time.
  static const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(parts, cores);
}

// Contiguous ranges [first, second) covering [0, count) in order, worthwhile_threads of
// them.
inline std::vector<std::pair<size_t, size_t>> split_ranges(size_t count, size_t grain) {
  const size_t parts = worthwhile_threads(count, grain);
  std::vector<std::pair<size_t, size_t>> ranges;
  ranges.reserve(parts);
  for (size_t k = 0; k < parts; ++k)
    ranges.emplace_back(count * k / parts, count * (k + 1) / parts);
  return ranges;
}

// Runs work(k, first, last) for every range k, the first on the calling thread and the
// others on threads of their own (on the calling thread too when none can be started).
// Returns when all are done; the first exception thrown by any of them is rethrown then.
template <typename Work>
void run_ranges(const std::vector<std::pair<size_t, size_t>>& ranges, Work&& work) {
  std::vector<std::exception_ptr> failures(ranges.size());
  auto run = [&](size_t k) {
    try {
      work(k, ranges[k].first, ranges[k].second);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(ranges.size());
  size_t started = 1;
  for (; started < ranges.size(); ++started) {
    try {
      threads.emplace_back(run, started);
    } catch (...) {
      break;  // no thread to be had (or no memory for one): the calling thread runs the rest
    }
  }
  if (!ranges.empty()) run(0);
  for (size_t k = started; k < ranges.size(); ++k) run(k);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace rowlark::rows
