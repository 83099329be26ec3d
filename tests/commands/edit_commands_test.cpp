#include "commands/edit_commands.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace rowlark::commands {
namespace {

TEST(ColumnLetterName, BijectiveBaseTwentySix) {
  struct Case {
    size_t count;
    const char* name;
  } cases[] = {{1, "A"},     {2, "B"},       {26, "Z"},       {27, "AA"},
               {28, "AB"},   {52, "AZ"},     {53, "BA"},      {702, "ZZ"},
               {703, "AAA"}, {18278, "ZZZ"}, {18279, "AAAA"}, {SIZE_MAX, "GKGWBYLWRXTLPO"}};
  for (const Case& c : cases) EXPECT_EQ(column_letter_name(c.count), c.name) << c.count;
}

}  // namespace
}  // namespace rowlark::commands
