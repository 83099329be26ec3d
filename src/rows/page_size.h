#pragma once
// The page size of a big table's large buffers, chosen once per process from what the kernel
// says and from what a first fault of each kind costs here. Where page faults are dear (a
// hypervisor that walks page tables in software), huge pages open a large file several times
// faster; where the kernel stops to compact memory for a huge page, small pages do.

#include <cstddef>
#include <string>
#include <string_view>

namespace rowlark::rows {

struct PageChoice {
  bool huge = false;
  std::string reason;  // for the benchmarks: why, with the measured costs
};

// What one probe found: the transparent huge page settings as the kernel prints them (with the
// active one in brackets; empty when there are none) and the milliseconds per MiB of a first
// write to fresh memory with each page size (negative when not measured).
struct PageProbe {
  std::string enabled;
  std::string defrag;
  double huge_ms_per_mib = -1;
  double small_ms_per_mib = -1;
};

// The choice a probe leads to: huge pages only when the kernel gives them and a first fault
// of them was clearly cheaper than small pages for the same bytes.
PageChoice choose_pages(const PageProbe& probe);

// The kernel's settings, without measuring (used to skip the measurement where huge pages
// cannot be had).
PageProbe read_page_settings();

// Measures both kinds of fault on a few MiB (some milliseconds) and fills in the costs.
void measure_page_faults(PageProbe& probe);

// This process's choice, probed at the first call (thread-safe).
const PageChoice& page_choice();

// Buffers from this size up are worth probing for: below it the probe would cost more than
// the faults it saves.
inline constexpr size_t kProbedBufferBytes = size_t{64} << 20;

// Advises the whole pages inside [data, data + bytes) to take the chosen page size (small
// pages below kProbedBufferBytes, without probing). Only advice: a kernel that declines leaves
// the memory as it is.
void advise_page_size(void* data, size_t bytes);

}  // namespace rowlark::rows
