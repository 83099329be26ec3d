#pragma once
// The rows of a store in the order their records lie in memory. A sort moves only row
// handles, so a pass over the rows in their own order afterwards meets the records at
// random; a pass whose result does not depend on the order it visits rows in can take
// them in this order instead and read memory front to back.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rows/row_order.h"
#include "rows/row_store.h"

namespace rowlark::rows {

// MemoryOrder (row_store.h): every row once, with its handle, by the address of its record.
using SharedMemoryOrder = std::shared_ptr<const MemoryOrder>;

// The memory order of `rows` (the one the store keeps, when it keeps one), or an empty
// list when visiting the rows in their own order is as good: the records already lie in
// that order but for a step elsewhere now and then (a table as read lies in one run per
// part the reader made), the table is small, or it has too many rows for 32-bit
// positions. Never null.
SharedMemoryOrder memory_order(const RowStore& rows);

// Builds the memory order and has the store keep it until its rows change, so that the
// passes after a sort find it ready. Only a help: when memory runs out nothing is kept.
void keep_memory_order(RowStore& rows) noexcept;

// The memory order rows will have once they are permuted: new row k is old row order[k]
// (`forward`), or old row k becomes new row order[k]. It is made before the rows move,
// without visiting the records: from the permutation alone where the rows lie in their own
// memory order (a table as read), else from `before`, the memory order the rows had (the
// one the store kept, taken from it): the same records in the same order, each at its new
// row. Only the rows list of `before` is read (a sort may have given its handles' pages
// back, see sorted_order); when nothing else holds it, that list becomes the new order's.
// Rows with neither get theirs built again from the records' addresses once they have
// moved. Only a help: when memory runs out nothing is kept.
class MovedMemoryOrder {
 public:
  // With the order the store keeps, if any.
  MovedMemoryOrder(const RowStore& rows, const RowOrder& order, bool forward) noexcept;
  MovedMemoryOrder(const RowStore& rows, const RowOrder& order, bool forward,
                   SharedMemoryOrder before) noexcept;
  // Once the rows have moved, `old_handles` being the handles they had before (freed here;
  // only read when the rows lay in their own memory order).
  void keep(RowStore& rows, RowHandles&& old_handles) noexcept;

 private:
  template <typename Order>
  void move_order(Order order, bool forward, SharedMemoryOrder before) noexcept;

  MemoryOrder after_;
  bool ready_ = false;
  bool rebuild_ = false;
  // Made from the order before the move: the handles are still to be taken from the rows.
  bool derived_ = false;
};

// As memory_order, for any table of two rows or more (for tests of the passes that use it).
MemoryOrder memory_order_always(const RowStore& rows);

}  // namespace rowlark::rows
