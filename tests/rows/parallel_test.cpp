#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

#include "model/parallel.h"
#include "rows/parallel.h"
#include "support/allocations.h"

namespace rowlark {
namespace {

// Starting a thread allocates its state; when that fails, the piece must still run (on the
// calling thread), not bring the program down with threads left unjoined.
TEST(Parallel, EveryPieceRunsOnceWhenAThreadCannotBeStarted) {
  const auto ranges = rows::split_ranges(size_t{1} << 20, 1);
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
  check([&](auto&& mark) { rows::run_ranges(ranges, [&](size_t k, size_t, size_t) { mark(k); }); });
  check([&](auto&& mark) {
    model::run_pieces(ranges.size(), ranges.size(),
                      [&](size_t piece, size_t, size_t) { mark(piece); });
  });
}

}  // namespace
}  // namespace rowlark
