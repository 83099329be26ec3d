#pragma once
// Splitting one piece of work among the machine's cores: the one rule for how many
// threads a pass is worth, and the one way parts are run and their failures reported.
// Every part runs at most once; once one has failed, parts not yet begun are skipped
// (their results would be thrown away); when every thread has ended, the failure of the
// lowest-numbered part that failed is thrown again on the calling thread. A thread that
// cannot be started (no thread or no memory to be had) leaves its parts to the others,
// the calling thread among them; only the helper's own bookkeeping failing throws before
// any part runs.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace rowlark::util {

// The cores this process may use, at least one. Asked once: the system reads a file
// for it each time.
inline size_t core_count() {
  static const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return cores;
}

// How many threads `count` items are worth: one per core at most, none with fewer than
// `grain` items. Below twice the grain that is one, the calling thread alone: starting
// and joining threads would cost more than the items (so a small file or table runs a
// whole command without starting any).
inline size_t worthwhile_threads(size_t count, size_t grain) {
  const size_t parts = count / std::max<size_t>(grain, 1);
  if (parts < 2) return 1;
  return std::min(parts, core_count());
}

// [begin, end) of items.
struct Range {
  size_t begin = 0;
  size_t end = 0;
};

// `parts` contiguous ranges covering [0, count) in order, their sizes at most one apart.
struct Ranges {
  size_t count = 0;
  size_t parts = 1;

  size_t size() const { return parts; }
  Range operator[](size_t k) const { return {count * k / parts, count * (k + 1) / parts}; }
};

// The ranges [0, count) is worth splitting into: worthwhile_threads(count, grain).
inline Ranges split_ranges(size_t count, size_t grain) {
  return {count, worthwhile_threads(count, grain)};
}

// The indices form: runs work(index, worker) for every index in [0, count) on at most
// `threads` threads, the calling thread one of them, handing the indices out in order.
// `worker` is below min(count, threads) and no two threads share one, so a worker may
// own state (an allocator, say) indexed by it. Returns once every thread has ended.
template <typename Work>
void run_indices(size_t count, size_t threads, Work&& work) {
  const size_t workers = std::min(count, std::max<size_t>(threads, 1));
  if (workers <= 1) {
    for (size_t index = 0; index < count; ++index) work(index, size_t{0});
    return;
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  size_t failed_index = count;
  auto loop = [&](size_t worker) {
    while (!stopped.load(std::memory_order_relaxed)) {
      const size_t index = next.fetch_add(1);
      if (index >= count) return;
      try {
        work(index, worker);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        stopped = true;
        if (index < failed_index) {
          failed_index = index;
          failure = std::current_exception();
        }
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(workers - 1);
  for (size_t worker = 1; worker < workers; ++worker) {
    try {
      pool.emplace_back(loop, worker);
    } catch (...) {
      break;  // the threads running share what is left
    }
  }
  loop(0);
  for (std::thread& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
}

// The ranges form: runs work(k, begin, end) for every range k of `ranges`, each on a
// thread of its own while threads can be had, the first on the calling thread.
template <typename Work>
void run_ranges(const Ranges& ranges, Work&& work) {
  run_indices(ranges.size(), ranges.size(), [&](size_t k, size_t) {
    const Range range = ranges[k];
    work(k, range.begin, range.end);
  });
}

}  // namespace rowlark::util
