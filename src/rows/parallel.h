#pragma once
// Splitting one pass over the rows of a large table among the cores.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace rowlark::rows {

// Contiguous ranges [first, second) covering [0, count) in order: one per core, but none
// smaller than `grain` items (so a small table is one range, run on the calling thread).
inline std::vector<std::pair<size_t, size_t>> split_ranges(size_t count, size_t grain) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t parts = std::clamp<size_t>(count / std::max<size_t>(grain, 1), 1, cores);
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
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {  // the thread's own state could not be had
      break;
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
