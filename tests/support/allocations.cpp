/*
 * Replaces the global operator new and delete with malloc-based versions. While an
 * AllocationCounter lives, they count allocations and track live and peak bytes; while an
 * AllocationFailure is armed, one chosen allocation fails. All the state is process-wide atomics
 * shared by every thread, so one counter and one failure at a time is the rule. The throwing forms
 * turn a failed allocation into std::bad_alloc, and the nothrow forms return null. Byte totals
 * come from malloc_usable_size, so they are the allocator's block sizes rather than the sizes
 * asked for.
 */
#include "support/allocations.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace rowlark::testing {
namespace {

std::atomic<bool> counting{false};
std::atomic<size_t> count{0};
std::atomic<int64_t> live_bytes{0};
std::atomic<int64_t> peak_bytes{0};
// Counts down once per allocation. The call that takes it from 0 to -1 is the one that fails, so 2
// lets two calls succeed and fails the third.
std::atomic<int64_t> fail_countdown{-1};  // negative: no failure chosen
std::atomic<bool> failure_came{false};

bool should_fail() {
  if (fail_countdown.load(std::memory_order_relaxed) < 0) return false;
  // Two threads may both pass the check above, but only the one whose decrement starts from 0
  // fails. Every later call sees a negative value and returns early.
  if (fail_countdown.fetch_sub(1, std::memory_order_relaxed) != 0) return false;
  failure_came = true;
  return true;
}

void* allocate(size_t size) noexcept {
  if (should_fail()) return nullptr;
  // malloc(0) may give null, which the throwing forms would report as bad_alloc, so a zero-size
  // request takes one byte.
  void* memory = std::malloc(size ? size : 1);
  if (memory && counting.load(std::memory_order_relaxed)) {
    ++count;
    const int64_t now = live_bytes += static_cast<int64_t>(malloc_usable_size(memory));
    int64_t peak = peak_bytes.load(std::memory_order_relaxed);
    // Raises the peak to `now` unless another thread already stored a larger one. A failed
    // compare_exchange_weak reloads `peak` and the loop tries again.
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
  }
  return memory;
}

void release(void* memory) noexcept {
  if (!memory) return;
  if (counting.load(std::memory_order_relaxed)) {
    // Subtracts the same usable size that allocate added. A block allocated before counting began
    // is subtracted without having been added.
    live_bytes -= static_cast<int64_t>(malloc_usable_size(memory));
  }
  std::free(memory);
}

void* allocate_or_throw(size_t size) {
  void* memory = allocate(size);
  if (!memory) throw std::bad_alloc();
  return memory;
}

}  // namespace

// Totals are cleared before counting starts, so earlier activity never shows in stats().
AllocationCounter::AllocationCounter() {
  count = 0;
  live_bytes = 0;
  peak_bytes = 0;
  counting = true;
}
AllocationCounter::~AllocationCounter() { counting = false; }
AllocationStats AllocationCounter::stats() const {
  // The two values are read separately, so an allocation on another thread can fall between them.
  return {count.load(), static_cast<size_t>(std::max<int64_t>(0, peak_bytes.load()))};
}

AllocationFailure::AllocationFailure(size_t n) {
  // Cleared before arming, so failed() reports only this probe.
  failure_came = false;
  fail_countdown = static_cast<int64_t>(n);
}
// Disarms; a countdown that never reached zero is dropped.
AllocationFailure::~AllocationFailure() { fail_countdown = -1; }
bool AllocationFailure::failed() const { return failure_came; }

}  // namespace rowlark::testing

// The aligned forms are left to the run time: they pair with each other only.
void* operator new(size_t size) { return rowlark::testing::allocate_or_throw(size); }
void* operator new[](size_t size) { return rowlark::testing::allocate_or_throw(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return rowlark::testing::allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return rowlark::testing::allocate(size);
}
void operator delete(void* memory) noexcept { rowlark::testing::release(memory); }
void operator delete[](void* memory) noexcept { rowlark::testing::release(memory); }
// The size argument is ignored; release measures the block itself.
void operator delete(void* memory, size_t) noexcept { rowlark::testing::release(memory); }
void operator delete[](void* memory, size_t) noexcept { rowlark::testing::release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  rowlark::testing::release(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  rowlark::testing::release(memory);
}
