#pragma once
// A fault seam for memory: the engine's test binary replaces the global operator new and
// delete so that a test can count what a piece of code allocates, or make one chosen
// allocation fail with std::bad_alloc as if memory had run out. One probe at a time.

#include <cstddef>

namespace rowlark::testing {

struct AllocationStats {
  size_t count = 0;       // allocations made
  size_t peak_bytes = 0;  // most bytes allocated and not yet freed at one moment
};

// Counts the allocations of every thread from its construction on.
class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  AllocationStats stats() const;
};

// Makes allocation number `n` from its construction on (0: the next one, on any thread)
// fail; every other allocation succeeds.
class AllocationFailure {
 public:
  explicit AllocationFailure(size_t n);
  ~AllocationFailure();
  AllocationFailure(const AllocationFailure&) = delete;
  AllocationFailure& operator=(const AllocationFailure&) = delete;
  // Whether the chosen allocation came (and failed).
  bool failed() const;
};

}  // namespace rowlark::testing
