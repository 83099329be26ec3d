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
  for (size_t c = 0; c < RowStore::cell_count(row); ++c) {
    if (c) out += ",";
    out += RowStore::cell(row, c);
  }
  return out;
}

RowStore store_of(const std::vector<Cells>& rows) {
  RowStore store;
  for (const Cells& cells : rows) store.push_back(store.make_row(cells));
  return store;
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

TEST(RowStoreHandles, InsertEraseAndSetKeepEveryHandle) {
  RowStore store = store_of({{"a", "b"}, {"1", "2"}, {"3", "4"}});
  const RowHandle first = store.handle(0);
  const RowHandle second = store.handle(1);

  store.insert(1, store.make_row(Cells{"new", ""}));
  EXPECT_EQ(state(store), "a,b|new,|1,2|3,4");
  const RowHandle erased = store.erase(0);
  EXPECT_EQ(erased, first);
  store.set(1, store.make_row(Cells{"set", "x"}));
  store.push_back(erased);
  EXPECT_EQ(state(store), "new,|set,x|3,4|a,b");
  store.set_cell(0, 0, "changed");
  store.set_cell(0, 5, "past the end: nothing");
  EXPECT_EQ(state(store), "changed,|set,x|3,4|a,b");
  // A row replaced or taken out still reads as it was: undo puts it back.
  EXPECT_EQ(cells_of(first), "a,b");
  EXPECT_EQ(cells_of(second), "1,2");
  store.set(1, second);
  EXPECT_EQ(state(store), "changed,|1,2|3,4|a,b");
}

TEST(RowStoreHandles, ColumnChangesReachEveryRowAlike) {
  // A ragged table: the changes treat each row by its own length.
  const std::vector<Cells> table = {{"a", "b", "c"}, {"1", "2"}, {"x"}};
  const struct {
    const char* name;
    void (*change)(RowStore&);
    const char* after;
  } cases[] = {
      {"insert a column in the middle",
       [](RowStore& s) {
         s.insert_column(1, Cells{"A", "B", "C"});
       },
       "a,A,b,c|1,B,2|x,C"},
      {"insert past a short row's end, fewer values than rows",
       [](RowStore& s) { s.insert_column(2, Cells{"A"}); }, "a,b,A,c|1,2,|x,"},
      {"insert at the front",
       [](RowStore& s) {
         s.insert_column(0, Cells{"A", "B", "C"});
       },
       "A,a,b,c|B,1,2|C,x"},
      {"erase a column", [](RowStore& s) { s.erase_column(1); }, "a,c|1|x"},
      {"erase past every row", [](RowStore& s) { s.erase_column(3); }, "a,b,c|1,2|x"},
      {"move a column right", [](RowStore& s) { s.move_column(0, 2); }, "b,c,a|1,2|x"},
      {"move a column left", [](RowStore& s) { s.move_column(1, 0); }, "b,a,c|2,1|x"},
      {"move onto itself", [](RowStore& s) { s.move_column(1, 1); }, "a,b,c|1,2|x"},
  };
  for (const auto& c : cases) {
    RowStore store = store_of(table);
    std::vector<RowHandle> before(store.handles().begin(), store.handles().end());
    c.change(store);
    EXPECT_EQ(state(store), c.after) << c.name;
    EXPECT_EQ(cells_of(before[0]) + "|" + cells_of(before[1]) + "|" + cells_of(before[2]),
              "a,b,c|1,2|x")
        << c.name << ": the old records";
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
