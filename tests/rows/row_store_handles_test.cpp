// The row storage on its own: cell texts kept byte for byte whatever their size, rows
// inserted, erased and replaced, whole-column changes, and row handles that keep reading
// the same cells whatever happens to the table afterwards (the history relies on it).

#include "rows/row_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rowlark::rows {
namespace {

using Cells = std::vector<std::string>;

// A row index; a bare 0 would also be a null RowHandle.
constexpr size_t kFirst = 0;

// "a,b|1,2": the rows in order, each with its cells as stored.
std::string state(const RowStore& rows) {
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r) out += "|";
    for (size_t c = 0; c < rows.cell_count(r); ++c) {
      if (c) out += ",";
      out += rows.cell(r, c);
    }
  }
  return out;
}

// A handle's cells as "a,b".
std::string cells_of(RowHandle row) {
  std::string out;
  for (size_t c = 0; c < RowStore::stored_cell_count(row); ++c) {
    if (c) out += ",";
    out += RowStore::cell(row, c);
  }
  return out;
}

TEST(RowStoreHandles, KeepsEveryCellTextExactly) {
  // Offsets are stored in 16 bits until a row's text passes 65535 bytes.
  const std::string at_limit(0xFFFF - 2, 'n');  // with "a," before it: ends at 0xFFFF
  const struct {
    const char* name;
    Cells cells;
  } cases[] = {
      {"no cell", {}},
      {"one empty cell", {""}},
      {"empty cells around text", {"", "x", "", ""}},
      {"separators and quotes", {"a,b", "\"q\"", "line\r\nbreak", ",", ""}},
      {"NUL and high bytes", {std::string("a\0b", 3), "\xFF\xFE", "caf\xC3\xA9"}},
      {"16-bit offsets at their limit", {"a", at_limit}},
      {"one byte past it", {"a", at_limit + "n"}},
      {"a long cell between short ones", {"x", std::string(70000, 'w'), "", "y"}},
      {"cells after 70,000 empty ones",
       [] {
         Cells cells(70000);
         cells.push_back("last");
         return cells;
       }()},
  };
  for (const auto& c : cases) {
    RowStore store;
    store.push_back(store.make_row(c.cells));
    EXPECT_EQ(store.copy_row(kFirst), c.cells) << c.name;
    EXPECT_EQ(store.cell_count(kFirst), c.cells.size()) << c.name;
    EXPECT_EQ(store.cell(kFirst, c.cells.size()), "") << c.name << ": past the row's end";
  }
}

TEST(RowStoreHandles, HandlesOutliveTheArenaGrowing) {
  RowStore store;
  store.push_back(store.make_row(Cells{"small", "row"}));
  const RowHandle first = store.handle(0);
  // Larger than one arena block: it gets a block of its own, and the next row another.
  const std::string huge((size_t{33} << 20), 'h');
  store.push_back(store.make_row(Cells{huge}));
  store.push_back(store.make_row(Cells{"after"}));
  EXPECT_EQ(cells_of(first), "small,row");
  EXPECT_EQ(store.cell(size_t{1}, 0).size(), huge.size());
  EXPECT_EQ(store.cell(size_t{1}, 0), huge);
  EXPECT_EQ(store.cell(size_t{2}, 0), "after");

  // Moving the store moves its arena: the handles stay good.
  RowStore moved = std::move(store);
  EXPECT_EQ(state(moved).substr(0, 10), "small,row|");
  EXPECT_EQ(cells_of(first), "small,row");
}

}  // namespace
}  // namespace rowlark::rows
