#include "rows/page_size.h"

#include <gtest/gtest.h>

#include <vector>

namespace rowlark::rows {
namespace {

struct Case {
  const char* enabled;
  double huge_ms_per_mib;
  double small_ms_per_mib;
  bool huge;
};

TEST(PageSizeTest, HugePagesOnlyWhereTheKernelGivesThemAndTheyAreClearlyCheaper) {
  const std::vector<Case> cases = {
      // Dear faults (a hypervisor walking page tables in software): huge pages.
      {"always [madvise] never\n", 0.3, 9.0, true},
      {"[always] madvise never\n", 0.3, 9.0, true},
      // Compaction stalls the first huge fault: small pages.
      {"always [madvise] never\n", 20.0, 9.0, false},
      // Dear faults, yet huge ones no clearly cheaper: the first huge fault stalled.
      {"always [madvise] never\n", 6.0, 9.0, false},
      // Cheap small faults: huge pages could save little and a stall may be one fault away.
      {"always [madvise] never\n", 0.13, 0.35, false},
      // No huge pages to be had, or no settings at all: small pages whatever was measured.
      {"always madvise [never]\n", 0.1, 9.0, false},
      {"", 0.1, 9.0, false},
      // Not measured.
      {"always [madvise] never\n", -1, 9.0, false},
      {"always [madvise] never\n", 0.3, -1, false},
  };
  for (const Case& c : cases) {
    const PageProbe probe{c.enabled, "always defer defer+madvise [madvise] never\n",
                          c.huge_ms_per_mib, c.small_ms_per_mib};
    const PageChoice choice = choose_pages(probe);
    EXPECT_EQ(choice.huge, c.huge) << c.enabled << " " << c.huge_ms_per_mib << " "
                                   << c.small_ms_per_mib << ": " << choice.reason;
    EXPECT_EQ(choice.reason.rfind(c.huge ? "huge pages" : "small pages", 0), 0u) << choice.reason;
  }
}

TEST(PageSizeTest, TheProcessChoiceIsMadeOnce) {
  const PageChoice& first = page_choice();
  EXPECT_FALSE(first.reason.empty());
  EXPECT_EQ(&first, &page_choice());
}

}  // namespace
}  // namespace rowlark::rows
