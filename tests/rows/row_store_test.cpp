#include "rows/row_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "csvfile/reader.h"
#include "rows/text_list.h"

namespace rowlark::rows {
namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows contents(const RowStore& store) {
  Rows rows;
  for (size_t row = 0; row < store.size(); ++row) rows.push_back(store.copy_row(row));
  return rows;
}

// Rows of every shape a pass must carry over: empty cells, non-ASCII text, a row longer
// than 16-bit offsets reach, rows shorter than the rest. Enough of them for a pass to be
// split among threads.
Rows varied_rows(size_t count) {
  Rows rows;
  for (size_t i = 0; i < count; ++i) {
    std::vector<std::string> row = {std::to_string(i), "", "\xC3\xA9t\xC3\xA9 " + std::to_string(i),
                                    i % 7 ? "x" : ""};
    if (i % 5000 == 17) row[1] = std::string(70000, 'w');
    if (i % 1000 == 3) row.resize(2);
    rows.push_back(row);
  }
  return rows;
}

RowStore store_of(const Rows& rows) {
  RowStore store;
  for (const auto& row : rows) store.push_back(store.make_row(row));
  return store;
}

TEST(RowStore, ColumnPassesChangeEveryRowAlike) {
  const Rows start = varied_rows(70000);
  RowStore store = store_of(start);
  Rows model = start;

  TextList::Builder values;
  for (size_t i = 0; i + 10 < start.size(); ++i) values.append(i % 3 ? std::to_string(i) : "");
  store.insert_column(1, values.finish());  // the last ten rows get ""
  for (size_t i = 0; i < model.size(); ++i) {
    model[i].insert(model[i].begin() + 1, i + 10 < start.size() && i % 3 ? std::to_string(i) : "");
  }
  ASSERT_EQ(contents(store), model);
  EXPECT_EQ(store.rows_outside_arena(), 0u);

  store.move_column(0, 3);  // only in rows longer than 3
  for (auto& row : model) {
    if (row.size() <= 3) continue;
    std::string moved = row[0];
    row.erase(row.begin());
    row.insert(row.begin() + 3, moved);
  }
  ASSERT_EQ(contents(store), model);

  const TextList taken = store.take_column(3);
  ASSERT_EQ(taken.size(), model.size());
  for (size_t i = 0; i < model.size(); ++i) {
    ASSERT_EQ(taken[i], model[i].size() > 3 ? model[i][3] : "") << i;
    if (model[i].size() > 3) model[i].erase(model[i].begin() + 3);
  }
  ASSERT_EQ(contents(store), model);

  store.erase_column(0);
  for (auto& row : model) row.erase(row.begin());
  ASSERT_EQ(contents(store), model);
}

TEST(RowStore, SingleRowChangesAndTheirMemory) {
  RowStore store = store_of({{"a", "b"}, {"c", "d"}, {"e", "f"}});
  store.insert_column(2, TextList(3));     // now every record lives in the arena
  store.set_cell(1, 0, store.cell(1, 1));  // a view of the row being replaced
  for (int i = 0; i < 1000; ++i) store.set_cell(0, 1, std::to_string(i));
  EXPECT_EQ(store.rows_outside_arena(), 2u);  // each replaced record was let go
  store.set_cell(2, 5, "past the end");
  store.erase(2);
  store.insert(0, store.make_row(std::vector<std::string>{"new", "", ""}));
  store.set(1, store.make_row(std::vector<std::string>{"set", "", ""}));
  EXPECT_EQ(contents(store), (Rows{{"new", "", ""}, {"set", "", ""}, {"d", "d", ""}}));
  EXPECT_EQ(store.rows_outside_arena(), 3u);
}

TEST(RowStore, ReclaimRewritesTheRowsOnceMostAreReplaced) {
  const size_t count = 100000;
  RowStore store = store_of(varied_rows(count));
  store.insert_column(9, TextList(count));  // no row has room for one more: a fresh arena
  EXPECT_EQ(store.rows_outside_arena(), 0u);
  Rows model = contents(store);

  // Replacing fewer rows than stay live keeps the arena as it is.
  for (size_t row = 0; row < count / 2; ++row) {
    store.set_cell(row, 0, "changed");
    model[row][0] = "changed";
  }
  store.reclaim();
  EXPECT_EQ(store.rows_outside_arena(), count / 2);

  for (size_t row = count / 2; row < count * 3 / 4; ++row) store.erase(count / 2);
  model.erase(model.begin() + count / 2, model.begin() + count * 3 / 4);
  store.reclaim();
  EXPECT_EQ(store.rows_outside_arena(), 0u);
  EXPECT_EQ(contents(store), model);
}

// Records handed over whole (a replace's rows kept by the history) stay valid whichever
// way the store lets its arena go: a whole-table rewrite it is not shown them for, and a
// reclaim that is shown them and rewrites them too. The sanitizer build sees a record read
// after its arena was freed.
TEST(RowStore, HeldRecordsOutliveTheArenasTheStoreLetsGo) {
  const size_t count = 100000;
  RowStore store = store_of(varied_rows(count));
  store.insert_column(4, TextList(count));  // every record in the arena
  Rows model = contents(store);
  HeldRows held;
  held.resize(2);
  for (size_t row = 0; row < count; row += 10) {
    const std::vector<std::string> cells = {"held " + std::to_string(row), "", "", "", ""};
    held.add(row % 20 == 0 ? 0 : 1, row, store.make_row(cells));
  }
  Rows swapped = model;
  held.visit([&](size_t row, RowHandle record) {
    swapped[row] = {std::string(RowStore::cell(record, 0)), "", "", "", ""};
  });
  store.exchange(held);
  EXPECT_EQ(contents(store), swapped);
  EXPECT_EQ(held.arena_records(), count / 10);

  // No row has room for a sixth cell: every row is rewritten into a fresh arena, and only
  // the held list keeps the old one.
  store.insert_column(0, TextList(count));
  for (auto& row : swapped) row.insert(row.begin(), "");
  store.exchange(held);  // the old arena's records come back
  Rows back = swapped;
  for (size_t row = 0; row < count; row += 10) back[row] = model[row];
  EXPECT_EQ(contents(store), back);

  // Most rows replaced: the reclaim rewrites the rows and the held records into one fresh
  // arena and frees both old ones.
  for (size_t row = 0; row < count; ++row) {
    if (row % 10 == 0) continue;
    store.set_cell(row, 1, "changed");
    back[row][1] = "changed";
  }
  ASSERT_EQ(contents(store), back);
  HeldRows* lists[] = {&held};
  store.reclaim(lists);
  EXPECT_EQ(store.rows_outside_arena(), 0u);
  EXPECT_EQ(contents(store), back);
  store.exchange(held);
  for (size_t row = 0; row < count; row += 10) back[row] = swapped[row];
  EXPECT_EQ(contents(store), back);
}

// A store and what it holds.
struct Table {
  RowStore store;
  Rows model;
};

// Loaded rows: quoted fields unescaped in place, a short record padded, a wide row, and
// enough plain rows that one row alone is not most of the table.
Table loaded_table() {
  std::string csv = "a,b,c\n\"q,\"\"x\"\"\",,3\n4\n,6,\n";
  csv += std::string(70000, 'w') + ",\xC3\xA9,9\n";
  Rows model = {{"q,\"x\"", "", "3"},
                {"4", "", ""},
                {"", "6", ""},
                {std::string(70000, 'w'), "\xC3\xA9", "9"}};
  for (int i = 0; i < 16; ++i) {
    csv += "x" + std::to_string(i) + ",y,z\n";
    model.push_back({"x" + std::to_string(i), "y", "z"});
  }
  auto loaded = csvfile::load_csv_bytes(csv);
  return {std::move(loaded->rows), std::move(model)};
}

TEST(RowStore, ColumnsComeBackInTheRoomTheyLeft) {
  Table table = loaded_table();
  RowStore& store = table.store;
  const Rows start = table.model;
  ASSERT_EQ(contents(store), start);
  // Moving a filled first cell behind an empty one needs a byte more than the loaded row
  // {"4", "", ""} has: that row alone gets a record of its own.
  Rows moved = start;
  for (auto& row : moved) std::swap(row[0], row[1]);
  store.move_column(0, 1);
  EXPECT_EQ(contents(store), moved);
  EXPECT_EQ(store.rows_outside_arena(), 1u);
  store.move_column(1, 0);
  EXPECT_EQ(contents(store), start);

  for (size_t col = 0; col < 3; ++col) {
    const TextList taken = store.take_column(col);
    store.insert_column(col, taken);
    ASSERT_EQ(contents(store), start) << col;
  }
  // Two out, two back, in the order the history takes them back (the second one back
  // finds no room left in the rows and rewrites the table).
  const TextList first = store.take_column(0);
  const TextList second = store.take_column(1);
  store.insert_column(1, second);
  store.insert_column(0, first);
  EXPECT_EQ(contents(store), start);
}

// The loaded table with two empty columns appended and one row holding a text in the
// first of them.
Table appended_table() {
  Table table = loaded_table();
  std::vector<RowHandle> records(table.store.handles().begin(), table.store.handles().end());
  table.store.append_empty_column(3);
  table.store.append_empty_column(4);
  for (auto& row : table.model) row.resize(5);
  // Appending rewrote nothing: every row keeps its record.
  EXPECT_TRUE(std::equal(records.begin(), records.end(), table.store.handles().begin()));
  EXPECT_EQ(RowStore::stored_cell_count(table.store.handle(0)), 3u);
  EXPECT_EQ(table.store.cell_count(table.store.handle(0)), 5u);
  table.store.set_cell(2, 3, "set");
  table.model[2][3] = "set";
  return table;
}

TEST(RowStore, AppendedColumnsReadAsEmptyCellsOfEveryRow) {
  Table table = appended_table();
  EXPECT_EQ(contents(table.store), table.model);
  for (size_t row = 0; row < table.store.size(); ++row) {
    EXPECT_EQ(table.store.cell_count(row), 5u);
    EXPECT_EQ(table.store.cell(row, 4), "");
  }
  // Past the last column nothing is set, and no row grows.
  table.store.set_cell(0, 5, "past the end");
  EXPECT_EQ(contents(table.store), table.model);
}

TEST(RowStore, PassesAfterAppendedColumnsChangeEveryRowAlike) {
  using Step = std::function<void(RowStore&, Rows&)>;
  auto values = [](size_t count) {
    TextList::Builder builder;
    for (size_t i = 0; i < count; ++i) builder.append(i % 3 ? "v" + std::to_string(i) : "");
    return builder.finish();
  };
  auto value = [](size_t i) { return i % 3 ? "v" + std::to_string(i) : std::string(); };
  auto erase = [](size_t col) -> Step {
    return [col](RowStore& store, Rows& model) {
      store.erase_column(col);
      for (auto& row : model) row.erase(row.begin() + static_cast<ptrdiff_t>(col));
    };
  };
  auto take = [](size_t col) -> Step {
    return [col](RowStore& store, Rows& model) {
      const TextList taken = store.take_column(col);
      ASSERT_EQ(taken.size(), model.size());
      for (size_t i = 0; i < model.size(); ++i) {
        EXPECT_EQ(taken[i], model[i][col]) << i;
        model[i].erase(model[i].begin() + static_cast<ptrdiff_t>(col));
      }
    };
  };
  auto insert = [&](size_t col) -> Step {
    return [col, &values, &value](RowStore& store, Rows& model) {
      store.insert_column(col, values(model.size()));
      for (size_t i = 0; i < model.size(); ++i) {
        model[i].insert(model[i].begin() + static_cast<ptrdiff_t>(col), value(i));
      }
    };
  };
  auto move = [](size_t from, size_t to) -> Step {
    return [from, to](RowStore& store, Rows& model) {
      store.move_column(from, to);
      for (auto& row : model) {
        std::string moved = row[from];
        row.erase(row.begin() + static_cast<ptrdiff_t>(from));
        row.insert(row.begin() + static_cast<ptrdiff_t>(to), moved);
      }
    };
  };
  auto append = [](RowStore& store, Rows& model) {
    store.append_empty_column(model[0].size());
    for (auto& row : model) row.emplace_back();
  };
  auto set = [](size_t row, size_t col) -> Step {
    return [row, col](RowStore& store, Rows& model) {
      store.set_cell(row, col, "new");
      model[row][col] = "new";
    };
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"an appended column taken back (undo of adding)", {erase(4), erase(3)}},
      {"a loaded column deleted and put back", {take(1), insert(1)}},
      {"the first column deleted and put back", {take(0), insert(0)}},
      {"the appended column holding a text deleted and put back", {take(3), insert(3)}},
      {"a column put in behind the appended ones", {insert(5), take(5)}},
      {"a column put in among the appended ones", {insert(4), set(1, 5)}},
      {"columns moved into and out of the appended ones", {move(0, 4), move(4, 1), move(3, 0)}},
      {"appending again after a deletion", {erase(0), append, set(0, 4), erase(4), append}},
      {"every row rewritten, then added to", {move(0, 1), append, take(5), erase(0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Table table = appended_table();
    for (const Step& step : c.steps) {
      step(table.store, table.model);
      ASSERT_EQ(contents(table.store), table.model);
      for (size_t row = 0; row < table.model.size(); ++row) {
        ASSERT_EQ(table.store.cell_count(row), table.model[row].size()) << row;
      }
    }
  }
}

TEST(RowStore, TakingAColumnOutRewritesEachRowInItsOwnMemory) {
  // Loaded rows whose empty cells take a byte each, so the cells before the one taken
  // out move too, and rows of records of their own.
  std::string csv = "h1,h2,h3,h4,h5\na,,b,,c\n,,,,z\n\"q,\"\"\",,\xC3\xA9,d,\n";
  for (int i = 0; i < 16; ++i) csv += ",x" + std::to_string(i) + ",,y,\n";
  auto loaded = csvfile::load_csv_bytes(csv);
  RowStore stores[] = {std::move(loaded->rows), store_of(varied_rows(70000))};
  for (RowStore& store : stores) {
    Rows model = contents(store);
    const size_t outside = store.rows_outside_arena();
    std::vector<RowHandle> records(store.handles().begin(), store.handles().end());
    for (size_t col : {3u, 0u, 1u}) {
      store.erase_column(col);
      for (auto& row : model) {
        if (row.size() > col) row.erase(row.begin() + static_cast<ptrdiff_t>(col));
      }
      ASSERT_EQ(contents(store), model) << col;
    }
    EXPECT_TRUE(std::equal(records.begin(), records.end(), store.handles().begin()));
    EXPECT_EQ(store.rows_outside_arena(), outside);
  }
}

TEST(TextList, KeepsTextsInOrder) {
  TextList::Builder builder;
  std::vector<std::string> model;
  for (int i = 0; i < 1000; ++i) {
    model.push_back(i < 300 || i % 4 == 0 ? "" : "t" + std::to_string(i));
    builder.append(model.back());
  }
  TextList first = builder.finish();
  TextList second = {"x", "", "\xC3\xA9"};
  model.insert(model.end(), {"x", "", "\xC3\xA9", "", ""});
  std::vector<TextList> parts;
  parts.push_back(std::move(first));
  parts.push_back(std::move(second));
  parts.push_back(TextList(2));
  parts.push_back(TextList());
  const TextList joined = TextList::concatenate(std::move(parts));
  ASSERT_EQ(joined.size(), model.size());
  for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(joined[i], model[i]) << i;
  EXPECT_EQ(TextList(3), (TextList{"", "", ""}));
  EXPECT_FALSE(TextList(3) == (TextList{"", "a", ""}));
}

}  // namespace
}  // namespace rowlark::rows
