#include "rows/memory_order.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "util/parallel.h"

namespace rowlark::rows {
namespace {

// Rows per thread below which a step stays on one thread.
constexpr size_t kRowsPerThread = size_t{1} << 15;
// Below this many rows a pass in view order finds everything in the caches anyway.
constexpr size_t kWorthwhileRows = size_t{1} << 16;
// Buckets of the one counting sort: few enough that every thread's counts stay in its
// cache, many enough that a table of gigabytes gets buckets of a few kilobytes.
constexpr size_t kBucketBits = 18;
// Buckets per thread below which sorting them stays on one thread.
constexpr size_t kBucketsPerThread = size_t{1} << 12;
constexpr size_t kMostSortedPerBucket = 256;

uintptr_t address(RowHandle row) { return reinterpret_cast<uintptr_t>(row); }

// Regions of memory of this many bytes (a power of two) are numbered apart.
constexpr size_t kRegionBits = 20;
uintptr_t region_of(RowHandle row) { return address(row) >> kRegionBits; }

// A set of regions, each with a number: open addressing, few enough entries to stay in a
// core's cache (a table holds a region for every megabyte its records take).
class RegionSet {
 public:
  RegionSet() : slots_(64) {}

  void insert(uintptr_t region, uint32_t number = 0) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    Slot& slot = find(region);
    if (slot.key == 0) ++used_;
    slot = {region + 1, number};
  }
  // The number of a region in the set.
  uint32_t number_of(uintptr_t region) const { return find(region).number; }

  void append_to(std::vector<uintptr_t>& regions) const {
    for (const Slot& slot : slots_) {
      if (slot.key) regions.push_back(slot.key - 1);
    }
  }

 private:
  struct Slot {
    uintptr_t key = 0;  // region + 1; 0 marks an empty slot
    uint32_t number = 0;
  };

  Slot& find(uintptr_t region) {
    return const_cast<Slot&>(static_cast<const RegionSet*>(this)->find(region));
  }
  const Slot& find(uintptr_t region) const {
    const size_t mask = slots_.size() - 1;
    for (size_t at = static_cast<size_t>((region * 0x9E3779B97F4A7C15ull) >> 32) & mask;;
         at = (at + 1) & mask) {
      if (slots_[at].key == region + 1 || slots_[at].key == 0) return slots_[at];
    }
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    used_ = 0;
    for (const Slot& slot : old) {
      if (slot.key) insert(slot.key - 1, slot.number);
    }
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// How far ahead a visit of rows at random asks for what it reads: enough misses on their
// way at once to keep the memory busy.
constexpr size_t kAhead = 32;

// A step from one row's record to the next one's that a pass in row order takes without
// leaving memory it is reading anyway: forwards, by at most this much.
constexpr uintptr_t kCloseStep = 4096;
// Row order is as good as memory order while at most one step in this many is not close:
// a table as read (its records lie in a few long runs, one per part the reader made) or
// one with some rows changed since.
constexpr size_t kRowsPerFarStep = 1024;

// Whether the records lie in row order but for a step elsewhere now and then.
bool lies_in_row_order(const RowHandles& handles) {
  const size_t count = handles.size();
  const auto ranges = util::split_ranges(count, kRowsPerThread);
  std::vector<size_t> far_steps(ranges.size());
  util::run_ranges(ranges, [&](size_t k, size_t first, size_t last) {
    size_t far = 0;
    // Each range also checks the step into it from the range before.
    for (size_t row = std::max<size_t>(first, 1); row < last; ++row) {
      const uintptr_t from = address(handles[row - 1]);
      const uintptr_t at = address(handles[row]);
      if (at < from || at - from > kCloseStep) ++far;
    }
    far_steps[k] = far;
  });
  size_t far = 0;
  for (const size_t steps : far_steps) far += steps;
  return far <= count / kRowsPerFarStep;
}

MemoryOrder build(const RowStore& rows, bool always) {
  const RowHandles& handles = rows.handles();
  const size_t count = handles.size();
  if (count < 2 || count > std::numeric_limits<uint32_t>::max()) return {};
  if (!always && (count < kWorthwhileRows || lies_in_row_order(handles))) return {};
  const auto ranges = util::split_ranges(count, kRowsPerThread);

  // Records lie in a few parts of memory that may be terabytes apart (the reader's blocks,
  // the heap's): buckets of equal width over the whole span would put each part in one.
  // So the regions that hold records are numbered in address order, and the buckets
  // split each region evenly.
  std::vector<RegionSet> seen(ranges.size());
  util::run_ranges(ranges, [&](size_t k, size_t first, size_t last) {
    uintptr_t previous = 0;
    for (size_t row = first; row < last; ++row) {
      const uintptr_t region = region_of(handles[row]);
      if (region != previous) seen[k].insert(region);
      previous = region;
    }
  });
  std::vector<uintptr_t> regions;
  for (const RegionSet& set : seen) set.append_to(regions);
  seen.clear();
  std::sort(regions.begin(), regions.end());
  regions.erase(std::unique(regions.begin(), regions.end()), regions.end());
  RegionSet numbers;
  for (size_t i = 0; i < regions.size(); ++i) numbers.insert(regions[i], static_cast<uint32_t>(i));
  const int sub_bits =
      std::clamp(static_cast<int>(kBucketBits) - static_cast<int>(std::bit_width(regions.size())),
                 0, static_cast<int>(kRegionBits));
  const size_t buckets = regions.size() << sub_bits;
  const int sub_shift = static_cast<int>(kRegionBits) - sub_bits;
  const uintptr_t sub_mask = (uintptr_t{1} << sub_bits) - 1;
  auto bucket = [&](RowHandle row) {
    const uintptr_t at = address(row);
    return (static_cast<size_t>(numbers.number_of(at >> kRegionBits)) << sub_bits) |
           static_cast<size_t>((at >> sub_shift) & sub_mask);
  };

  // A counting sort: each range counts its rows per bucket, then writes them at the
  // bucket's place, after those of the ranges before; then each bucket of a few rows is
  // sorted by address, so that rows whose cells lie next to each other come one after the
  // other. (Records spread over far apart parts of memory make buckets of many rows, left
  // as they come: sorting those would cost more than the passes gain.)
  std::vector<std::vector<uint32_t>> places(ranges.size());
  util::run_ranges(ranges, [&](size_t k, size_t first, size_t last) {
    std::vector<uint32_t>& counts = places[k];
    counts.assign(buckets, 0);
    for (size_t row = first; row < last; ++row) ++counts[bucket(handles[row])];
  });
  uint32_t next = 0;
  for (size_t b = 0; b < buckets; ++b) {
    for (std::vector<uint32_t>& counts : places) {
      const uint32_t here = counts[b];
      counts[b] = next;
      next += here;
    }
  }
  MemoryOrder order;
  order.rows.resize(count);
  order.handles.resize(count);
  util::run_ranges(ranges, [&](size_t k, size_t first, size_t last) {
    std::vector<uint32_t>& place = places[k];
    for (size_t row = first; row < last; ++row) {
      const uint32_t at = place[bucket(handles[row])]++;
      order.rows[at] = static_cast<uint32_t>(row);
      order.handles[at] = handles[row];
    }
  });
  // Where each bucket ends: after the last range's rows in it.
  const std::vector<uint32_t>& ends = places.back();
  util::run_ranges(
      util::split_ranges(buckets, kBucketsPerThread), [&](size_t, size_t first, size_t last) {
        std::vector<std::pair<RowHandle, uint32_t>> bucket_rows;
        for (size_t b = first; b < last; ++b) {
          const size_t begin = b == 0 ? 0 : ends[b - 1];
          const size_t end = ends[b];
          if (end - begin < 2 || end - begin > kMostSortedPerBucket) continue;
          bucket_rows.clear();
          for (size_t at = begin; at < end; ++at) {
            bucket_rows.emplace_back(order.handles[at], order.rows[at]);
          }
          std::sort(bucket_rows.begin(), bucket_rows.end(), [](const auto& a, const auto& b) {
            return address(a.first) < address(b.first);
          });
          for (size_t at = begin; at < end; ++at) {
            order.handles[at] = bucket_rows[at - begin].first;
            order.rows[at] = bucket_rows[at - begin].second;
          }
        }
      });
  return order;
}

// The row order itself: one list shared by every table, so that a pass over a table as
// read allocates nothing for it. Made at start-up, before any command runs.
const SharedMemoryOrder kRowOrder = std::make_shared<const MemoryOrder>();

// Made as a changeable object behind the shared const view, so that a move of the rows that
// holds the only reference may take its rows list over (MovedMemoryOrder).
SharedMemoryOrder share(MemoryOrder order) {
  if (order.empty()) return kRowOrder;
  return std::make_shared<MemoryOrder>(std::move(order));
}

bool worth_keeping(size_t rows) {
  return rows >= kWorthwhileRows && rows <= std::numeric_limits<uint32_t>::max();
}

}  // namespace

SharedMemoryOrder memory_order(const RowStore& rows) {
  if (SharedMemoryOrder kept = rows.kept_memory_order()) return kept;
  return share(build(rows, false));
}

void keep_memory_order(RowStore& rows) noexcept {
  // A small table has nothing to gain, and costs nothing to check at each pass.
  if (!worth_keeping(rows.size()) || rows.kept_memory_order()) return;
  try {
    rows.keep_memory_order(share(build(rows, false)));
  } catch (const std::bad_alloc&) {
  }
}

MovedMemoryOrder::MovedMemoryOrder(const RowStore& rows, const RowOrder& row_order,
                                   bool forward) noexcept
    : MovedMemoryOrder(rows, row_order, forward, rows.kept_memory_order()) {}

MovedMemoryOrder::MovedMemoryOrder(const RowStore& rows, const RowOrder& row_order, bool forward,
                                   SharedMemoryOrder before) noexcept {
  const size_t count = rows.size();
  if (!worth_keeping(count) || row_order.size() != count) return;
  if (before && before->empty()) before.reset();  // the row order itself
  if (before && before->size() != count) {
    rebuild_ = true;
    return;
  }
  if (!before && !lies_in_row_order(rows.handles())) {
    rebuild_ = true;
    return;
  }
  row_order.visit([&](auto order) noexcept { move_order(order, forward, std::move(before)); });
}

template <typename Order>
void MovedMemoryOrder::move_order(Order order, bool forward, SharedMemoryOrder before) noexcept {
  const size_t count = order.size();
  const auto ranges = util::split_ranges(count, kRowsPerThread);
  try {
    // Each old row's new place: new row k is old row order[k] (forward), or old row k
    // becomes new row order[k]. Where the old rows lie in memory order, that is the new order.
    std::vector<uint32_t, DefaultInitAllocator<uint32_t>> new_place;
    if (forward || !before) {
      new_place.resize(count);
      util::run_ranges(ranges, [&](size_t, size_t first, size_t last) {
        for (size_t k = first; k < last; ++k) {
          if (forward) {
            if (k + kAhead < last) __builtin_prefetch(&new_place[order[k + kAhead]], 1);
            new_place[order[k]] = static_cast<uint32_t>(k);
          } else {
            new_place[k] = static_cast<uint32_t>(order[k]);
          }
        }
      });
    }
    if (!before) {
      after_.rows = std::move(new_place);
    } else {
      // The records keep their order in memory, each at its row's new place. The rows list
      // is rewritten where it lies when this holds the only reference to the old order; the
      // handles are taken from the rows once they have moved (a sort may have given the old
      // order's back), when the old handles' memory is free again.
      auto& old_rows = const_cast<MemoryOrder&>(*before).rows;
      const bool own = before.use_count() == 1;
      if (!own) after_.rows.resize(count);
      auto& rows = own ? old_rows : after_.rows;
      util::run_ranges(ranges, [&](size_t, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
          if (i + kAhead < last) {
            const uint32_t ahead = old_rows[i + kAhead];
            __builtin_prefetch(forward ? static_cast<const void*>(&new_place[ahead])
                                       : static_cast<const void*>(&order[ahead]));
          }
          const uint32_t old_row = old_rows[i];
          rows[i] = forward ? new_place[old_row] : static_cast<uint32_t>(order[old_row]);
        }
      });
      if (own) after_.rows = std::move(old_rows);
      derived_ = true;
    }
    ready_ = true;
  } catch (const std::bad_alloc&) {
    after_ = MemoryOrder();
    derived_ = false;
  }
}

void MovedMemoryOrder::keep(RowStore& rows, RowHandles&& old_handles) noexcept {
  if (rebuild_) {
    rebuild_ = false;
    RowHandles().swap(old_handles);
    keep_memory_order(rows);
    return;
  }
  if (!ready_) return;
  ready_ = false;
  try {
    if (derived_) {
      RowHandles().swap(old_handles);
      const RowHandles& handles = std::as_const(rows).handles();
      if (handles.size() != after_.rows.size()) return;
      after_.handles.resize(handles.size());
      util::run_ranges(util::split_ranges(handles.size(), kRowsPerThread),
                       [&](size_t, size_t first, size_t last) {
                         for (size_t i = first; i < last; ++i) {
                           if (i + kAhead < last)
                             __builtin_prefetch(&handles[after_.rows[i + kAhead]]);
                           after_.handles[i] = handles[after_.rows[i]];
                         }
                       });
    } else {
      if (old_handles.size() != after_.rows.size()) return;
      // The rows lay in their own memory order: their old handles are the new order's.
      after_.handles = std::move(old_handles);
    }
    rows.keep_memory_order(std::make_shared<MemoryOrder>(std::move(after_)));
  } catch (const std::bad_alloc&) {
  }
  after_ = MemoryOrder();
}

MemoryOrder memory_order_always(const RowStore& rows) { return build(rows, true); }

}  // namespace rowlark::rows
