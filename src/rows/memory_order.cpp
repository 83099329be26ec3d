#include "rows/memory_order.h"

#include <algorithm>
#include <bit>
#include <limits>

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

uintptr_t address(RowHandle row) { return reinterpret_cast<uintptr_t>(row); }

struct Span {
  uintptr_t low = std::numeric_limits<uintptr_t>::max();
  uintptr_t high = 0;
  bool ascending = true;
};

MemoryOrder build(const RowStore& rows, bool always) {
  const RowHandles& handles = rows.handles();
  const size_t count = handles.size();
  if (count < 2 || count > std::numeric_limits<uint32_t>::max()) return {};
  if (!always && count < kWorthwhileRows) return {};
  const auto ranges = util::split_ranges(count, kRowsPerThread);

  std::vector<Span> spans(ranges.size());
  util::run_ranges(ranges, [&](size_t k, size_t first, size_t last) {
    Span span;
    // Each range also checks the step into it from the range before.
    for (size_t row = first; row < last; ++row) {
      const uintptr_t at = address(handles[row]);
      span.low = std::min(span.low, at);
      span.high = std::max(span.high, at);
      if (row > 0 && address(handles[row - 1]) > at) span.ascending = false;
    }
    spans[k] = span;
  });
  Span whole;
  for (const Span& span : spans) {
    whole.low = std::min(whole.low, span.low);
    whole.high = std::max(whole.high, span.high);
    whole.ascending = whole.ascending && span.ascending;
  }
  if (whole.ascending && !always) return {};

  const uintptr_t width = whole.high - whole.low;
  const int used_bits = std::bit_width(width);
  const int shift = std::max(0, used_bits - static_cast<int>(kBucketBits));
  const size_t buckets = static_cast<size_t>(width >> shift) + 1;
  auto bucket = [&](RowHandle row) {
    return static_cast<size_t>((address(row) - whole.low) >> shift);
  };

  // A stable counting sort: each range counts its rows per bucket, then writes them at
  // the bucket's place, after those of the ranges before.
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
  MemoryOrder order(count);
  util::run_ranges(ranges, [&](size_t k, size_t first, size_t last) {
    std::vector<uint32_t>& place = places[k];
    for (size_t row = first; row < last; ++row) {
      order[place[bucket(handles[row])]++] = static_cast<uint32_t>(row);
    }
  });
  return order;
}

}  // namespace

MemoryOrder memory_order(const RowStore& rows) { return build(rows, false); }

MemoryOrder memory_order_always(const RowStore& rows) { return build(rows, true); }

}  // namespace rowlark::rows
