#pragma once
// An allocator for the large buffers of a big table (the row handles, a column's texts
// kept by the history, the parts of a view): from a quarter of a megabyte up it maps
// memory of its own, which goes back to the system the moment it is freed, instead of
// staying in the heap's free lists once a buffer of megabytes is given up.

#include <cstddef>
#include <new>

namespace rowlark::rows {

inline constexpr size_t kLargeAllocationBytes = size_t{256} << 10;

// Memory of `bytes` bytes (16-byte aligned, uninitialised); std::bad_alloc when there
// is none. Freed by release_large with the same size.
void* allocate_large(size_t bytes);
void release_large(void* memory, size_t bytes) noexcept;
// Gives the pages that lie wholly in bytes [from, to) of such memory (of `bytes` bytes in
// all) back to the system, for a buffer read once front to back whose read part is dead;
// they read as zeros if touched again. Nothing for memory from the heap.
void discard_large(void* memory, size_t bytes, size_t from, size_t to) noexcept;

template <typename T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}

  T* allocate(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(allocate_large(count * sizeof(T)));
  }
  void deallocate(T* memory, size_t count) noexcept { release_large(memory, count * sizeof(T)); }

  template <typename U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace rowlark::rows
