// The memory order of a store's rows: every row once, by where its record lies, and
// nothing to do where the rows already lie in their own order.

#include "rows/memory_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace rowlark::rows {
namespace {

RowStore numbered_rows(size_t count) {
  RowStore rows;
  for (size_t i = 0; i < count; ++i) {
    const std::vector<std::string> cells = {std::to_string(i)};
    rows.push_back(rows.make_row(cells));
  }
  return rows;
}

std::vector<uint32_t> as_vector(const MemoryOrder& order) {
  return std::vector<uint32_t>(order.begin(), order.end());
}

TEST(MemoryOrder, FollowsTheRecordsWhereverTheHandlesMoved) {
  RowStore rows = numbered_rows(1000);
  std::mt19937 random(7);
  std::shuffle(rows.handles().begin(), rows.handles().end(), random);

  // Each row once, by address, except that records close together may come in either
  // order: within 4 KiB, or a hundred-thousandth of the span of the records (an allocator
  // may spread them over gigabytes).
  const std::vector<uint32_t> order = as_vector(memory_order_always(rows));
  ASSERT_EQ(order.size(), rows.size());
  std::vector<uint32_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  std::vector<uint32_t> every(rows.size());
  std::iota(every.begin(), every.end(), 0u);
  EXPECT_EQ(sorted, every);
  auto address = [&](size_t k) { return reinterpret_cast<uintptr_t>(rows.handle(order[k])); };
  const auto [low, high] = std::minmax_element(rows.handles().begin(), rows.handles().end());
  const uintptr_t span = reinterpret_cast<uintptr_t>(*high) - reinterpret_cast<uintptr_t>(*low);
  const uintptr_t close = std::max<uintptr_t>(4096, span / 100000);
  for (size_t k = 1; k < order.size(); ++k) {
    ASSERT_LT(address(k - 1), address(k) + close) << "at " << k;
  }
  EXPECT_NE(order, every);
}

TEST(MemoryOrder, EmptyWhereTheRowOrderIsAsGood) {
  // Records in ascending memory: the store's own order is the memory order.
  RowStore rows = numbered_rows(size_t{1} << 17);
  std::sort(rows.handles().begin(), rows.handles().end());
  EXPECT_TRUE(memory_order(rows).empty());
  // One pair swapped anywhere, even across the parts the check is split into.
  std::swap(rows.handles()[65535], rows.handles()[65536]);
  EXPECT_EQ(memory_order(rows).size(), rows.size());
  // A small table is visited in its own order whatever its records.
  RowStore small = numbered_rows(100);
  std::reverse(small.handles().begin(), small.handles().end());
  EXPECT_TRUE(memory_order(small).empty());
  EXPECT_EQ(memory_order_always(small).size(), 100u);
  EXPECT_TRUE(memory_order_always(numbered_rows(1)).empty());
}

}  // namespace
}  // namespace rowlark::rows
