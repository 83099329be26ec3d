// describe_column through the command handler: the reply record, ranges, filtered
// views, arguments, and the JSON form of the statistics.

#include "commands/stats_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "support/driver.h"

namespace rowlark {
namespace {

using commands::Json;
using testing::Driver;
using testing::make_document;

// A document whose column "v" holds `cells`, next to a column "w" of "x".
Driver one_column(const std::vector<std::string>& cells) {
  // Each cell becomes its own row with "x" in column w, so the document has two columns whatever
  // the cells are.
  std::vector<std::vector<std::string>> rows;
  for (const std::string& cell : cells) rows.push_back({cell, "x"});
  return Driver(make_document({"v", "w"}, rows));
}

std::string describe(const std::vector<std::string>& cells, Json args = Json::object()) {
  // Column 0 is the default unless the caller passes col, as the test for a column past the last
  // does with 7. A fresh Driver is built on every call, so no call sees another's state.
  if (!args.contains("col")) args["col"] = 0;
  return one_column(cells).call("describe_column", args);
}

// The six statistics a text column reports, all null. Tests match them as one substring of the
// reply.
const char* const kNoStatistics =
    R"("mean":null,"median":null,"min":null,"max":null,"std":null,"sum":null)";

// Builds the complete reply for column 0, named v, as a text column. unique_and_top is pasted in
// as raw JSON after missing and the null statistics.
std::string text_reply(int count, int missing, const std::string& unique_and_top) {
  return R"({"ok":{"column":0,"name":"v","kind":"text","count":)" + std::to_string(count) +
         R"(,"missing":)" + std::to_string(missing) + "," + kNoStatistics + "," + unique_and_top +
         "}}";
}

// std is the sample deviation: for 1..4 the squared distances from 2.5 add to 5, and sqrt(5/3) is
// 1.2909944.... Thousands separators are read, so 1,234.5 + -1,234 + 0,123 sums to 1234.5 - 1234 +
// 123 = 123.5, the mean is 123.5 / 3, and the median of -1234, 123 and 1234.5 is 123.
TEST(DescribeColumn, NumericColumns) {
  const struct {
    std::vector<std::string> cells;
    const char* reply;  // from "count" to the end of "sum"
  } cases[] = {
      {{"1", "2", "3", "4"},
       R"("count":4,"missing":0,"mean":2.5,"median":2.5,"min":1.0,"max":4.0,)"
       R"("std":1.2909944487358056,"sum":10.0)"},
      {{"7"},
       R"("count":1,"missing":0,"mean":7.0,"median":7.0,"min":7.0,"max":7.0,)"
       R"("std":null,"sum":7.0)"},
      {{"1,234.5", "-1,234", "0,123"},
       R"("count":3,"missing":0,"mean":41.166666666666664,"median":123.0,"min":-1234.0,)"
       R"("max":1234.5,"std":1236.282970574833,"sum":123.5)"},
      {{"0", "0.5", "-0.5", "0e5", " 5 "},
       R"("count":5,"missing":0,"mean":1.0,"median":0.0,"min":-0.5,"max":5.0,)"
       R"("std":2.2638462845343543,"sum":5.0)"},
      {{"1e3", ".5", "5.", "+2", "1234."},
       R"("count":5,"missing":0,"mean":448.3,"median":5.0,"min":0.5,"max":1234.0,)"
       R"("std":616.0196425439696,"sum":2241.5)"},
      // Spaces only are missing; the sum of two 1e308 overflows, and so do the mean,
      // the median's two middle values added and the deviation.
      {{"1e308", "  ", "1e308", "\t"},
       R"("count":2,"missing":2,"mean":null,"median":null,"min":1e308,"max":1e308,)"
       R"("std":null,"sum":null)"},
      {{"-0", "-0"},
       R"("count":2,"missing":0,"mean":-0.0,"median":-0.0,"min":-0.0,)"
       R"("max":-0.0,"std":0.0,"sum":-0.0)"},
  };
  for (const auto& c : cases) {
    const std::string reply = describe(c.cells);
    const std::string want =
        std::string(R"({"ok":{"column":0,"name":"v","kind":"numeric",)") + c.reply + ",\"unique\":";
    // Only the reply's prefix, up to "unique":, is compared; PrintToString names the failing
    // cells.
    EXPECT_EQ(reply.substr(0, want.size()), want) << ::testing::PrintToString(c.cells);
  }
}

// Each odd value sits between 1 and 2. One cell that does not read as a number makes the whole
// column text, and all six statistics become null.
TEST(DescribeColumn, OneValueThatIsNoNumberMakesTheColumnText) {
  for (const char* odd : {"007", "01.5", "-05", "inf", "NaN", "1e999", "1,23", "1234,567", "1,234.",
                          "1,234e5", "x"}) {
    const std::string reply = describe({"1", odd, "2"});
    EXPECT_NE(reply.find(R"("kind":"text")"), std::string::npos) << odd << ": " << reply;
    EXPECT_NE(reply.find(kNoStatistics), std::string::npos) << odd << ": " << reply;
  }
}

// unique counts distinct exact texts. top orders them by falling frequency, with ties in byte
// order: a, ab and b each appear twice and come in that order, while c, seen once, is not listed.
TEST(DescribeColumn, UniqueAndTopCountExactTexts) {
  EXPECT_EQ(
      describe({"5", "5", "x", "5"}),
      text_reply(4, 0, R"("unique":2,"top":[{"value":"5","freq":3},{"value":"x","freq":1}])"));
  EXPECT_EQ(describe({"b", "a", "ab", "b", "a", "ab", "c"}),
            text_reply(7, 0,
                       R"("unique":4,"top":[{"value":"a","freq":2},{"value":"ab","freq":2},)"
                       R"({"value":"b","freq":2}])"));
  // A number with spaces around is a number, but its own text.
  const std::string spaced = describe({"5", " 5", "5 ", "5"});
  EXPECT_NE(spaced.find(R"("kind":"numeric")"), std::string::npos) << spaced;
  // A space sorts before 5 in byte order, so among the single occurrences " 5" comes before "5 ".
  EXPECT_NE(spaced.find(R"("unique":3,"top":[{"value":"5","freq":2},{"value":" 5","freq":1},)"
                        R"({"value":"5 ","freq":1}]})"),
            std::string::npos)
      << spaced;
}

// forceText makes the reply text with null statistics, while unique and top stay exactly as in the
// numeric reply. false and null both give the default numeric reply.
TEST(DescribeColumn, ForceTextKeepsUniqueAndTop) {
  const std::vector<std::string> cells = {"3", "1", "3"};
  const std::string numeric = describe(cells);
  const std::string forced = describe(cells, {{"forceText", true}});
  EXPECT_EQ(
      forced,
      text_reply(3, 0, R"("unique":2,"top":[{"value":"3","freq":2},{"value":"1","freq":1}])"));
  EXPECT_EQ(numeric.substr(numeric.find("\"unique\"")), forced.substr(forced.find("\"unique\"")));
  EXPECT_EQ(describe(cells, {{"forceText", false}}), numeric);
  EXPECT_EQ(describe(cells, {{"forceText", nullptr}}), numeric);
}

// Rows are positions in the view. The two ends may come in either order and are both included, and
// an end past the last row is cut to it. A range with only one end, or a null end, covers every
// row. For example, startRow 6 with endRow 99 sums rows 6 and 7 to 13.
TEST(DescribeColumn, RangesOfViewRows) {
  const std::vector<std::string> cells = {"0", "1", "2", "3", "4", "5", "6", "7"};
  const struct {
    Json args;
    const char* sum;  // of the rows summarised, or "" for an empty range
    int count;
  } cases[] = {
      {{{"startRow", 5}, {"endRow", 2}}, "14.0", 4},
      {{{"startRow", 2}, {"endRow", 5}}, "14.0", 4},
      {{{"startRow", 6}, {"endRow", 99}}, "13.0", 2},
      {{{"startRow", 5}}, "28.0", 8},
      {{{"endRow", 1}}, "28.0", 8},
      {{{"startRow", nullptr}, {"endRow", 3}}, "28.0", 8},
      {{{"startRow", 3}, {"endRow", 3}}, "3.0", 1},
      {{{"startRow", 8}, {"endRow", 9}}, "", 0},
  };
  for (const auto& c : cases) {
    const std::string reply = describe(cells, c.args);
    const std::string count = R"("count":)" + std::to_string(c.count) + R"(,"missing":0,)";
    EXPECT_NE(reply.find(count), std::string::npos) << c.args << ": " << reply;
    if (*c.sum) {
      EXPECT_NE(reply.find(std::string(R"("sum":)") + c.sum + ","), std::string::npos)
          << c.args << ": " << reply;
    } else {
      // A range starting past the last row summarises nothing. It gives a text reply with count 0,
      // no unique values and an empty top.
      EXPECT_EQ(reply, text_reply(0, 0, R"("unique":0,"top":[])")) << c.args;
    }
  }
}

// Column 7 does not exist, yet the reply still succeeds: the name is empty, count is 0, and both
// rows count as missing.
TEST(DescribeColumn, AColumnPastTheLastHasEveryCellMissing) {
  EXPECT_EQ(describe({"1", "2"}, {{"col", 7}}),
            std::string(R"({"ok":{"column":7,"name":"","kind":"text","count":0,"missing":2,)") +
                kNoStatistics + R"(,"unique":0,"top":[]}})");
}

TEST(DescribeColumn, SummarisesTheFilteredViewOnly) {
  // The view is set by hand to stored rows 1, 3, 4 and 5, which hold 20, 40, the empty cell and
  // 60. It includes the empty row even beside a NotEmpty filter, and the reply counts three values
  // with mean (20+40+60)/3 = 40 and one missing.
  model::CsvDocument document =
      make_document({"n"}, {{"10"}, {"20"}, {"30"}, {"40"}, {""}, {"60"}});
  document.filters.push_back({0, model::FilterOp::NotEmpty, ""});
  document.view = std::vector<size_t>{1, 3, 4, 5};
  Driver calls(std::move(document));
  const std::string whole = calls.call("describe_column", {{"col", 0}});
  EXPECT_NE(whole.find(R"("count":3,"missing":1,"mean":40.0,)"), std::string::npos) << whole;
  // View rows 1 and 2 are stored rows 3 and 4.
  const std::string part =
      calls.call("describe_column", {{"col", 0}, {"startRow", 2}, {"endRow", 1}});
  EXPECT_NE(part.find(R"("count":1,"missing":1,"mean":40.0,)"), std::string::npos) << part;
  // Describing a column leaves the document unmodified.
  EXPECT_TRUE(!calls.document().dirty);
}

// Without a document, a valid request gets the no-file error. Every case below gets its argument
// error instead; only the start of each message is matched.
TEST(DescribeColumn, ArgumentsAndNoDocument) {
  Driver nothing;
  EXPECT_EQ(nothing.call("describe_column", {{"col", 0}}), R"({"error":"No file loaded"})");
  const struct {
    Json args;
    const char* error;  // the start of the argument failure
  } cases[] = {
      {Json::object(), R"(missing required key \"col\")"},
      {{{"col", -1}}, R"(key \"col\" must be)"},
      {{{"col", 0}, {"startRow", 1.5}}, R"(key \"startRow\" must be)"},
      {{{"col", 0}, {"endRow", "2"}}, R"(key \"endRow\" must be)"},
      {{{"col", 0}, {"forceText", "yes"}}, R"(key \"forceText\" must be)"},
  };
  for (const auto& c : cases) {
    // Refused before the document is looked at.
    const std::string reply = nothing.call("describe_column", c.args);
    EXPECT_NE(reply.find(c.error), std::string::npos) << c.args << ": " << reply;
  }
}

// Absent and non-finite values are written as null, and whole values get a trailing .0. Plain
// notation is kept from 1e-5 up to below 1e16, so 0.00001 and 9999999999999998.0 stay plain while
// 1e-6 and 1e16 switch to exponent form. -0.0 keeps its sign.
TEST(AppendJsonStatistic, Table) {
  const struct {
    std::optional<double> value;
    const char* json;
  } cases[] = {
      {std::nullopt, "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
      {3.0, "3.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {-1e308, "-1e308"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    std::string out;
    commands::append_json_statistic(out, c.value);
    EXPECT_EQ(out, c.json);
  }
}

// Whatever the value, the text reads back to exactly it, as JSON.
TEST(AppendJsonStatistic, ReadsBackToTheSameValue) {
  // The fixed seed gives the same 20000 bit patterns on every run. Each pattern is copied into a
  // double, and infinities and NaNs are skipped because they are written as null.
  std::mt19937_64 random(11);
  for (int i = 0; i < 20000; ++i) {
    double value;
    const uint64_t bits = random();
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    std::string out;
    commands::append_json_statistic(out, value);
    const Json parsed = Json::parse(out);
    // A whole number written without .0 or an exponent parses as an integer, so this also checks
    // that whole values keep their decimal mark.
    ASSERT_TRUE(parsed.is_number_float()) << out;
    // Bit patterns are compared, so -0.0 reading back as 0.0 would fail.
    EXPECT_EQ(std::memcmp(&value, &parsed.get_ref<const double&>(), sizeof value), 0) << out;
  }
}

}  // namespace
}  // namespace rowlark
