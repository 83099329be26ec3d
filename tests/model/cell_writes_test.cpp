#include "model/cell_writes.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "support/allocations.h"

namespace rowlark {
namespace {

using model::CellWrite;
using model::PreparedCells;

// Enough changed rows that the new records are made on several threads.
constexpr size_t kRows = 40000;

rows::RowStore numbered_rows() {
  rows::RowStore rows;
  for (size_t r = 0; r < kRows; ++r) {
    const std::vector<std::string> cells{"r" + std::to_string(r), "x", "y"};
    rows.push_back(rows.make_row(cells));
  }
  return rows;
}

std::string row_text(const rows::RowStore& rows, size_t row) {
  std::string text;
  for (size_t col = 0; col < rows.cell_count(row); ++col) {
    text += (col ? "," : "") + std::string(rows.cell(row, col));
  }
  return text;
}

// Every third row changes; every sixth in two cells; two rows are appended.
std::vector<CellWrite> writes_for(std::vector<std::string>& texts) {
  texts.clear();
  texts.reserve(kRows);
  for (size_t r = 0; r < kRows + 2; ++r) texts.push_back("new" + std::to_string(r));
  std::vector<CellWrite> writes;
  for (size_t r = 0; r < kRows; r += 3) {
    writes.push_back({r, 1, texts[r]});
    if (r % 6 == 0) writes.push_back({r, 2, "both"});
  }
  writes.push_back({kRows, 0, texts[kRows]});
  writes.push_back({kRows + 1, 2, texts[kRows + 1]});
  return writes;
}

TEST(PreparedCells, ManyChangedRowsAreMadeInOrderOnceEach) {
  rows::RowStore rows = numbered_rows();
  std::vector<std::string> texts;
  const std::vector<CellWrite> writes = writes_for(texts);
  PreparedCells prepared(rows, writes, 2, 3);
  // Nothing changes before the commit.
  EXPECT_EQ(rows.size(), kRows);
  EXPECT_EQ(row_text(rows, 3), "r3,x,y");
  prepared.commit();
  ASSERT_EQ(rows.size(), kRows + 2);
  for (size_t r = 0; r < kRows; ++r) {
    const std::string expected = "r" + std::to_string(r) + "," +
                                 (r % 3 == 0 ? "new" + std::to_string(r) : "x") + "," +
                                 (r % 6 == 0 ? "both" : "y");
    ASSERT_EQ(row_text(rows, r), expected) << r;
  }
  EXPECT_EQ(row_text(rows, kRows), "new" + std::to_string(kRows) + ",,");
  EXPECT_EQ(row_text(rows, kRows + 1), ",,new" + std::to_string(kRows + 1));
}

TEST(PreparedCells, RunningOutOfMemoryOnAnyThreadLeavesTheStoreAsItWas) {
  std::vector<std::string> texts;
  size_t allocations = 0;
  {
    rows::RowStore rows = numbered_rows();
    const std::vector<CellWrite> writes = writes_for(texts);
    testing::AllocationCounter counter;
    PreparedCells prepared(rows, writes, 2, 3);
    allocations = counter.stats().count;
  }
  ASSERT_GT(allocations, 2u);
  size_t thrown = 0;
  for (size_t failing = 0; failing < allocations; ++failing) {
    SCOPED_TRACE(failing);
    rows::RowStore rows = numbered_rows();
    const std::vector<CellWrite> writes = writes_for(texts);
    {
      testing::AllocationFailure failure(failing);
      try {
        // Not committed: what was made goes with it. A thread that could not start has
        // its rows made on the calling thread instead, so not every failure throws.
        PreparedCells prepared(rows, writes, 2, 3);
      } catch (const std::bad_alloc&) {
        ++thrown;
      }
    }
    // The records made before a failure are freed (the sanitizer build sees a leak), and
    // the rows are untouched.
    ASSERT_EQ(rows.size(), kRows);
    EXPECT_EQ(row_text(rows, 0), "r0,x,y");
    EXPECT_EQ(row_text(rows, kRows - 1), "r" + std::to_string(kRows - 1) + ",x,y");
  }
  EXPECT_GT(thrown, 0u);
}

}  // namespace
}  // namespace rowlark
