#pragma once
// The rows of a store in the order their records lie in memory. A sort moves only row
// handles, so a pass over the rows in their own order afterwards meets the records at
// random; a pass whose result does not depend on the order it visits rows in can take
// them in this order instead and read memory front to back.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rows/row_store.h"

namespace rowlark::rows {

// Row positions, each exactly once, by the address of their record; rows whose records
// lie close together (within a few kilobytes) may come in any order among themselves.
using MemoryOrder = std::vector<uint32_t, DefaultInitAllocator<uint32_t>>;

// The memory order of `rows`, or an empty list when visiting the rows in their own order
// is as good: the records already lie in that order (a table as read), the table is
// small, or it has too many rows for 32-bit positions.
MemoryOrder memory_order(const RowStore& rows);

// As memory_order, for any table of two rows or more (for tests of the passes that use it).
MemoryOrder memory_order_always(const RowStore& rows);

// For a pass at position `at` of [.., end) of `order`: asks for the handle a few rows
// ahead, the one thing such a pass meets at random.
inline void prefetch_handle_ahead(const RowHandles& handles, const MemoryOrder& order, size_t at,
                                  size_t end) {
  constexpr size_t kAhead = 32;
  if (at + kAhead < end) __builtin_prefetch(&handles[order[at + kAhead]]);
}

}  // namespace rowlark::rows
