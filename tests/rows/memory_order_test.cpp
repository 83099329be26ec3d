// The memory order of a store's rows: every row once, by where its record lies, and
// nothing to do where the rows already lie in their own order.

#include "rows/memory_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <utility>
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

// The positions of `order`, after checking that each comes with its row's handle.
std::vector<uint32_t> as_vector(const RowStore& rows, const MemoryOrder& order) {
  EXPECT_EQ(order.handles.size(), order.rows.size());
  for (size_t k = 0; k < order.rows.size() && k < order.handles.size(); ++k) {
    EXPECT_EQ(order.handles[k], rows.handle(order.rows[k])) << "at " << k;
  }
  return std::vector<uint32_t>(order.rows.begin(), order.rows.end());
}

TEST(MemoryOrder, FollowsTheRecordsWhereverTheHandlesMoved) {
  RowStore rows = numbered_rows(1000);
  std::mt19937 random(7);
  std::shuffle(rows.handles().begin(), rows.handles().end(), random);

  // Each row once, by address, except that records close together may come in either
  // order: within 4 KiB, or a hundred-thousandth of the span of the records (an allocator
  // may spread them over gigabytes).
  const std::vector<uint32_t> order = as_vector(rows, memory_order_always(rows));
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
  RowHandles& handles = rows.handles();
  std::sort(handles.begin(), handles.end());
  EXPECT_TRUE(memory_order(rows)->empty());
  // A few steps back or far ahead cost a pass in row order nothing worth an order (a table
  // as read lies in one run per part the reader made): one pair swapped where the check
  // splits its parts, and the table's two parts in the other order.
  std::swap(handles[65535], handles[65536]);
  EXPECT_TRUE(memory_order(rows)->empty());
  std::rotate(handles.begin(), handles.begin() + 40000, handles.end());
  EXPECT_TRUE(memory_order(rows)->empty());
  // One stretch of a thousand rows backwards (more than a thousandth of the table): an order.
  std::reverse(handles.begin() + 60000, handles.begin() + 61000);
  EXPECT_EQ(memory_order(rows)->size(), rows.size());
  // A small table is visited in its own order whatever its records.
  RowStore small = numbered_rows(100);
  std::reverse(small.handles().begin(), small.handles().end());
  EXPECT_TRUE(memory_order(small)->empty());
  EXPECT_EQ(memory_order_always(small).size(), 100u);
  EXPECT_TRUE(memory_order_always(numbered_rows(1)).empty());
}

TEST(MemoryOrder, IsExactForRecordsInFarApartParts) {
  // Records in parts of memory far apart (blocks of their own, the heap), all shuffled:
  // the order goes through every part front to back.
  RowStore rows = numbered_rows(size_t{1} << 17);
  // A column too long for the rows' own memory: every row is rewritten into fresh blocks.
  TextList::Builder long_texts;
  for (size_t i = 0; i < rows.size(); ++i) long_texts.append(std::string(40, 'x'));
  rows.insert_column(1, long_texts.finish());
  ASSERT_EQ(rows.rows_outside_arena(), 0u);
  for (size_t i = 0; i < rows.size(); i += 3) rows.set_cell(i, 0, "changed");
  std::mt19937 random(3);
  std::shuffle(rows.handles().begin(), rows.handles().end(), random);
  const std::vector<uint32_t> order = as_vector(rows, memory_order_always(rows));
  ASSERT_EQ(order.size(), rows.size());
  auto address = [&](size_t k) { return reinterpret_cast<uintptr_t>(rows.handle(order[k])); };
  for (size_t k = 1; k < order.size(); ++k) ASSERT_LT(address(k - 1), address(k)) << "at " << k;
}

TEST(MemoryOrder, KeptUntilTheRowsChange) {
  struct Case {
    const char* change;
    void (*apply)(RowStore&);
  };
  const std::vector<Case> cases = {
      {"handles", [](RowStore& rows) { std::swap(rows.handles()[0], rows.handles()[1]); }},
      {"set_cell", [](RowStore& rows) { rows.set_cell(3, 0, "x"); }},
      {"set", [](RowStore& rows) { rows.set(5, rows.make_row(std::vector<std::string>{"y"})); }},
      {"push_back",
       [](RowStore& rows) { rows.push_back(rows.make_row(std::vector<std::string>{"z"})); }},
      {"erase", [](RowStore& rows) { rows.erase(7); }},
      {"insert_column", [](RowStore& rows) { rows.insert_column(0, TextList()); }},
      {"erase_column", [](RowStore& rows) { rows.erase_column(0); }},
      {"move_column", [](RowStore& rows) { rows.move_column(0, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    RowStore rows = numbered_rows(size_t{1} << 17);
    std::mt19937 random(5);
    std::shuffle(rows.handles().begin(), rows.handles().end(), random);
    keep_memory_order(rows);
    const SharedMemoryOrder kept = rows.kept_memory_order();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), rows.size());
    // The passes find the kept one, without building their own.
    EXPECT_EQ(memory_order(rows), kept);
    // Reading the store keeps it.
    const RowStore& read = rows;
    EXPECT_EQ(read.handles().size(), read.size());
    EXPECT_EQ(read.cell(size_t{0}, 0), read.copy_row(0)[0]);
    EXPECT_EQ(rows.kept_memory_order(), kept);
    c.apply(rows);
    EXPECT_FALSE(rows.kept_memory_order());
    // What the passes build then follows the rows as they are (nothing, where a change
    // rewrote every row in row order).
    const SharedMemoryOrder rebuilt = memory_order(rows);
    if (!rebuilt->empty()) {
      ASSERT_EQ(rebuilt->size(), rows.size());
    }
    for (size_t k = 0; k < rebuilt->size(); ++k) {
      ASSERT_EQ(rebuilt->handles[k], rows.handle(rebuilt->rows[k])) << "at " << k;
    }
  }
}

// How the memory order before a move is known.
enum class Before {
  kNone,   // not at all: made from the permutation (rows in order) or built afterwards
  kKept,   // the store keeps it (as another reader might hold it): read, left as it was
  kTaken,  // taken from the store, the only reference: its rows list becomes the new one's
};

TEST(MemoryOrder, AfterAMoveIsTheOrderOfTheMovedRows) {
  // Rows that lie in row order, and rows that lie anywhere, moved forwards and back: the
  // order made before the move is, once kept, the order of the rows as they then are.
  for (const Before before : {Before::kNone, Before::kKept, Before::kTaken}) {
    for (const bool shuffled_before : {false, true}) {
      for (const bool forward : {true, false}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(before)) +
                     (shuffled_before ? " shuffled" : " in order") +
                     (forward ? " forward" : " backward"));
        RowStore rows = numbered_rows(size_t{1} << 17);
        std::sort(rows.handles().begin(), rows.handles().end());
        std::mt19937 random(9);
        if (shuffled_before) std::shuffle(rows.handles().begin(), rows.handles().end(), random);
        std::vector<size_t> order(rows.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::shuffle(order.begin(), order.end(), random);

        SharedMemoryOrder old_order;
        std::vector<uint32_t> old_positions;
        if (before != Before::kNone) {
          keep_memory_order(rows);
          old_order = rows.kept_memory_order();
          ASSERT_TRUE(old_order);
          old_positions.assign(old_order->rows.begin(), old_order->rows.end());
        }
        if (before == Before::kTaken) rows.forget_memory_order();
        std::optional<MovedMemoryOrder> moved_order;
        if (before == Before::kTaken) {
          moved_order.emplace(rows, order, forward, std::exchange(old_order, nullptr));
        } else {
          moved_order.emplace(rows, order, forward);
        }
        RowHandles moved(rows.size());
        for (size_t k = 0; k < order.size(); ++k) {
          if (forward) {
            moved[k] = rows.handle(order[k]);
          } else {
            moved[order[k]] = rows.handle(k);
          }
        }
        rows.handles().swap(moved);
        moved_order->keep(rows, std::move(moved));
        const SharedMemoryOrder kept = rows.kept_memory_order();
        ASSERT_TRUE(kept);
        const std::vector<uint32_t> positions = as_vector(rows, *kept);
        std::vector<uint32_t> sorted = positions;
        std::sort(sorted.begin(), sorted.end());
        std::vector<uint32_t> every(rows.size());
        std::iota(every.begin(), every.end(), 0u);
        EXPECT_EQ(sorted, every);
        // The same order the records' addresses give.
        auto address = [&](size_t k) { return reinterpret_cast<uintptr_t>(kept->handles[k]); };
        for (size_t k = 1; k < kept->size(); ++k) {
          ASSERT_LT(address(k - 1), address(k)) << "at " << k;
        }
        // An order another reader holds is read, never changed.
        if (before == Before::kKept && !old_order->empty()) {
          EXPECT_TRUE(std::equal(old_positions.begin(), old_positions.end(),
                                 old_order->rows.begin(), old_order->rows.end()));
        }
      }
    }
  }
}

}  // namespace
}  // namespace rowlark::rows
