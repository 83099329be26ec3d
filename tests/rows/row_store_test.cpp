#include "rows/row_store.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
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

TEST(RowStore, ColumnsComeBackInTheRoomTheyLeft) {
  // Loaded rows: quoted fields unescaped in place, a short record padded, a wide row, and
  // enough plain rows that one row alone is not most of the table.
  std::string csv = "a,b,c\n\"q,\"\"x\"\"\",,3\n4\n,6,\n";
  csv += std::string(70000, 'w') + ",\xC3\xA9,9\n";
  Rows start = {{"q,\"x\"", "", "3"},
                {"4", "", ""},
                {"", "6", ""},
                {std::string(70000, 'w'), "\xC3\xA9", "9"}};
  for (int i = 0; i < 16; ++i) {
    csv += "x" + std::to_string(i) + ",y,z\n";
    start.push_back({"x" + std::to_string(i), "y", "z"});
  }
  auto loaded = csvfile::load_csv_bytes(csv);
  RowStore& store = std::get<csvfile::LoadedCsv>(loaded).rows;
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
