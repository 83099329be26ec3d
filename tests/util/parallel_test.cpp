#include "util/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/allocations.h"

namespace rowlark {
namespace {

TEST(Parallel, ThreadsAreWorthTheirItems) {
  const size_t cores = util::core_count();
  struct Case {
    size_t count, grain, threads;
  };
  const Case cases[] = {
      {0, 100, 1},
      {199, 100, 1},  // below twice the grain: the calling thread alone
      {200, 100, std::min<size_t>(2, cores)},
      {100 * 1000, 100, cores},  // never more than the cores
      {5, 0, std::min<size_t>(5, cores)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " items, grain " + std::to_string(c.grain));
    EXPECT_EQ(util::worthwhile_threads(c.count, c.grain), c.threads);
    EXPECT_EQ(util::split_ranges(c.count, c.grain).size(), c.threads);
  }
}

TEST(Parallel, RangesCoverEveryItemOnceInOrderAndEvenly) {
  const std::pair<size_t, size_t> cases[] = {{0, 1}, {0, 3}, {1, 3}, {10, 3}, {1000003, 7}, {5, 5}};
  for (const auto& [count, parts] : cases) {
    SCOPED_TRACE(std::to_string(count) + " in " + std::to_string(parts));
    const util::Ranges ranges{count, parts};
    ASSERT_EQ(ranges.size(), parts);
    size_t next = 0;
    size_t smallest = count;
    size_t largest = 0;
    for (size_t k = 0; k < ranges.size(); ++k) {
      EXPECT_EQ(ranges[k].begin, next) << k;
      ASSERT_GE(ranges[k].end, ranges[k].begin) << k;
      next = ranges[k].end;
      smallest = std::min(smallest, ranges[k].end - ranges[k].begin);
      largest = std::max(largest, ranges[k].end - ranges[k].begin);
    }
    EXPECT_EQ(next, count);
    EXPECT_LE(largest - smallest, 1u);
  }
}

// Starting a thread allocates its state; when that fails, the piece must still run (on the
// calling thread), not bring the program down with threads left unjoined.
TEST(Parallel, EveryPieceRunsOnceWhenAThreadCannotBeStarted) {
  const auto ranges = util::split_ranges(size_t{1} << 20, 1);
  ASSERT_GT(ranges.size(), 1u) << "needs a machine of several cores";
  // A failure in the helpers' own bookkeeping comes before any piece runs and is thrown;
  // one in starting a thread must leave that piece to the calling thread.
  auto check = [&](auto&& run) {
    for (size_t failing = 0; failing < ranges.size() + 3; ++failing) {
      SCOPED_TRACE(failing);
      std::vector<std::atomic<int>> ran(ranges.size());
      bool threw = false;
      {
        testing::AllocationFailure failure(failing);
        try {
          run([&](size_t k) { ++ran[k]; });
        } catch (const std::bad_alloc&) {
          threw = true;
        }
      }
      for (size_t k = 0; k < ranges.size(); ++k) EXPECT_EQ(ran[k], threw ? 0 : 1) << k;
    }
  };
  check([&](auto&& mark) { util::run_ranges(ranges, [&](size_t k, size_t, size_t) { mark(k); }); });
  check([&](auto&& mark) {
    util::run_indices(ranges.size(), ranges.size(), [&](size_t index, size_t) { mark(index); });
  });
}

// Waits (a bounded while, so that a broken helper fails the test instead of hanging it)
// until `flag` is set.
void wait_for(const std::atomic<bool>& flag) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!flag && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
}

// Whichever part fails first in time, the caller sees the failure of the lowest-numbered
// one, and only once every part still running has ended.
TEST(Parallel, TheLowestNumberedFailureIsThrownOnceAllHaveEnded) {
  for (const bool ranges_form : {true, false}) {
    SCOPED_TRACE(ranges_form ? "ranges" : "indices");
    std::atomic<bool> late_failed{false};
    std::atomic<bool> slow_done{false};
    auto part = [&](size_t k) {
      if (k == 1) {
        wait_for(late_failed);  // fails only after part 3 has
        throw std::runtime_error("part 1");
      }
      if (k == 3) {
        late_failed = true;
        throw std::runtime_error("part 3");
      }
      if (k == 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        slow_done = true;
      }
    };
    try {
      if (ranges_form) {
        util::run_ranges({4, 4}, [&](size_t k, size_t, size_t) { part(k); });
      } else {
        util::run_indices(4, 4, [&](size_t index, size_t) { part(index); });
      }
      ADD_FAILURE() << "no failure thrown";
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), "part 1");
      EXPECT_TRUE(slow_done);
    }
  }
}

// Once a part has failed, the parts not yet begun are skipped: their work would only be
// thrown away (and after running out of memory, take more).
TEST(Parallel, PartsAfterAFailureAreSkipped) {
  std::vector<int> ran(10);
  EXPECT_THROW(util::run_indices(ran.size(), 1,
                                 [&](size_t index, size_t) {
                                   ++ran[index];
                                   if (index == 2) throw std::bad_alloc();
                                 }),
               std::bad_alloc);
  EXPECT_EQ(ran, (std::vector<int>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
}

// Each worker owns what is indexed by it (the reader's allocators): no two threads may
// run as the same worker at once, and none as a worker past the threads asked for.
TEST(Parallel, AWorkerIsNeverSharedAndEveryIndexRunsOnce) {
  constexpr size_t kThreads = 4;
  constexpr size_t kCount = 2000;
  std::vector<std::atomic<int>> in_use(kThreads);
  std::vector<std::atomic<int>> ran(kCount);
  std::atomic<int> shared{0};
  std::atomic<int> outside{0};
  util::run_indices(kCount, kThreads, [&](size_t index, size_t worker) {
    if (worker >= kThreads) {
      ++outside;
      return;
    }
    if (in_use[worker].exchange(1)) ++shared;
    ++ran[index];
    std::this_thread::yield();
    in_use[worker] = 0;
  });
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(shared, 0);
  for (size_t index = 0; index < kCount; ++index) ASSERT_EQ(ran[index], 1) << index;
}

}  // namespace
}  // namespace rowlark
