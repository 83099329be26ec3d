#include "rows/page_size.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace rowlark::rows {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kMiB = size_t{1} << 20;
// Small pages' first writes cost about 0.4 ms a MiB (1.5 us a fault) on an ordinary
// machine; under a hypervisor that walks page tables in software, tens of times that.
constexpr double kDearSmallFaultsMsPerMiB = 2.0;

// The bracketed word of a sysfs setting ("always [madvise] never" gives "madvise").
std::string_view active(std::string_view setting) {
  const size_t open = setting.find('[');
  const size_t close = setting.find(']', open);
  if (open == std::string_view::npos || close == std::string_view::npos) return {};
  return setting.substr(open + 1, close - open - 1);
}

std::string read_setting(const char* path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Milliseconds per MiB of the first write to `bytes` of fresh memory advised `advice`, one
// byte a small page; negative when the memory could not be had.
double first_write_ms_per_mib(size_t bytes, int advice) {
  // Room to align to a huge page, so the advice covers all the bytes written.
  const size_t mapped = bytes + kHugePage;
  void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return -1;
  const auto begin = (reinterpret_cast<uintptr_t>(memory) + kHugePage - 1) & ~(kHugePage - 1);
  auto* bytes_at = reinterpret_cast<volatile char*>(begin);
  madvise(reinterpret_cast<void*>(begin), bytes, advice);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const auto start = std::chrono::steady_clock::now();
  for (size_t at = 0; at < bytes; at += page) bytes_at[at] = 1;
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  munmap(memory, mapped);
  return spent.count() / (static_cast<double>(bytes) / kMiB);
}

void advise(void* data, size_t bytes, int advice) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

}  // namespace

PageChoice choose_pages(const PageProbe& probe) {
  const std::string_view enabled = active(probe.enabled);
  if (enabled.empty() || enabled == "never") {
    return {false, "small pages: the kernel gives no huge pages"};
  }
  if (probe.huge_ms_per_mib < 0 || probe.small_ms_per_mib < 0) {
    return {false, "small pages: the first faults could not be measured"};
  }
  char costs[160];
  std::snprintf(
      costs, sizeof costs, " (first write %.3f ms/MiB with huge pages, %.3f with small; defrag %s)",
      probe.huge_ms_per_mib, probe.small_ms_per_mib, std::string(active(probe.defrag)).c_str());
  // Where small faults are cheap the most huge pages could save is a few tenths of a second
  // a gigabyte, while a machine where compaction stalls sometimes shows a fast first huge
  // fault and then spends seconds on a large file's: there, small pages.
  if (probe.small_ms_per_mib < kDearSmallFaultsMsPerMiB) {
    return {false, std::string("small pages: page faults are cheap here") + costs};
  }
  if (probe.huge_ms_per_mib * 2 < probe.small_ms_per_mib) {
    return {true, std::string("huge pages: page faults are dear here") + costs};
  }
  return {false, std::string("small pages: a huge page's first fault is no cheaper here") + costs};
}

PageProbe read_page_settings() {
  PageProbe probe;
  probe.enabled = read_setting("/sys/kernel/mm/transparent_hugepage/enabled");
  probe.defrag = read_setting("/sys/kernel/mm/transparent_hugepage/defrag");
  return probe;
}

void measure_page_faults(PageProbe& probe) {
  // Huge pages first, so that they cannot reuse the block the small probe just gave back.
  probe.huge_ms_per_mib = first_write_ms_per_mib(4 * kHugePage, MADV_HUGEPAGE);
  // Fewer bytes for small pages: where faults are dear, each costs tens of microseconds.
  probe.small_ms_per_mib = first_write_ms_per_mib(kHugePage, MADV_NOHUGEPAGE);
}

const PageChoice& page_choice() {
  static const PageChoice choice = [] {
    PageProbe probe = read_page_settings();
    const std::string_view enabled = active(probe.enabled);
    if (!enabled.empty() && enabled != "never") measure_page_faults(probe);
    return choose_pages(probe);
  }();
  return choice;
}

void advise_page_size(void* data, size_t bytes) {
  const bool huge = bytes >= kProbedBufferBytes && page_choice().huge;
  advise(data, bytes, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
}

}  // namespace rowlark::rows
