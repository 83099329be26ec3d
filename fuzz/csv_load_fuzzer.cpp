// Fuzz target: any bytes load without crashing, alike in one piece, in tiny chunks and
// with the baseline instructions, and what the writer makes of a loaded table loads
// back as the same table, so saving twice gives the same bytes.
//
// Saving is not the identity on every input: trailing empty cells are dropped and the
// padding to the widest record changes with them. So the tables are compared with
// trailing empty cells trimmed, and the saved bytes must be a fixed point.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "csvfile/reader.h"
#include "csvfile/writer.h"

namespace {

using rowlark::csvfile::LoadedCsv;
using rowlark::csvfile::LoadResult;

// The bytes a save writes for a loaded table.
std::string saved_bytes(const LoadedCsv& loaded) {
  std::string bytes = loaded.had_bom ? "\xEF\xBB\xBF" : "";
  bytes += rowlark::csvfile::serialize_csv(loaded.headers, loaded.rows, loaded.lf_only);
  return bytes;
}

// How many of `count` cells are left with the trailing empty ones removed.
template <typename Cell>
size_t kept_cells(size_t count, Cell&& cell) {
  while (count > 0 && cell(count - 1).empty()) --count;
  return count;
}

// Two tables hold the same records once trailing empty cells are removed. Compared cell
// by cell in place: copying every record out would cost more than loading it.
bool same_content(const LoadedCsv& a, const LoadedCsv& b) {
  const auto header = [](const LoadedCsv& table) {
    return [&table](size_t col) { return std::string_view(table.headers[col]); };
  };
  const size_t headers = kept_cells(a.headers.size(), header(a));
  if (headers != kept_cells(b.headers.size(), header(b)) ||
      !std::equal(a.headers.begin(), a.headers.begin() + static_cast<ptrdiff_t>(headers),
                  b.headers.begin())) {
    return false;
  }
  if (a.rows.size() != b.rows.size()) return false;
  for (size_t row = 0; row < a.rows.size(); ++row) {
    const size_t cells =
        kept_cells(a.rows.cell_count(row), [&](size_t col) { return a.rows.cell(row, col); });
    if (cells !=
        kept_cells(b.rows.cell_count(row), [&](size_t col) { return b.rows.cell(row, col); })) {
      return false;
    }
    for (size_t col = 0; col < cells; ++col) {
      if (a.rows.cell(row, col) != b.rows.cell(row, col)) return false;
    }
  }
  return true;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "csv_load_fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

// The same text loaded two ways gives the same table (or the same failure).
void expect_same_load(std::string_view text, const rowlark::csvfile::ReaderOptions& one,
                      const rowlark::csvfile::ReaderOptions& other) {
  const LoadResult one_load = rowlark::csvfile::load_csv_bytes(text, one);
  const LoadResult other_load = rowlark::csvfile::load_csv_bytes(text, other);
  const LoadedCsv* a = one_load ? &one_load.value() : nullptr;
  const LoadedCsv* b = other_load ? &other_load.value() : nullptr;
  if (!a || !b) {
    if (a || b) fail("one way of loading fails where another loads");
    return;
  }
  if (a->headers != b->headers || !same_content(*a, *b) || a->lf_only != b->lf_only ||
      a->had_bom != b->had_bom) {
    fail("two ways of loading differ");
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Small chunks whose size follows from the input, so that across inputs the seams fall
  // at every offset: a few bytes for a short input, a few dozen chunks for a long one
  // (every chunk costs a scan from each starting state, so single bytes would make the
  // target crawl). One input in 32 is also split among threads (starting them costs more
  // than the rest of the run).
  const size_t small_chunk = 4 + size % (13 + size / 16);
  const unsigned small_threads = size % 32 == 0 ? 3 : 1;
  // The input repeated past a few kilobytes: a whole text that long is followed by
  // block scans from each starting state where they never meet (after the first 4 KiB,
  // followed side by side), short chunks never.
  if (size > 0 && size <= 1024) {
    std::string repeated;
    while (repeated.size() < 4096 + 512) repeated.append(input);
    expect_same_load(repeated, {}, {.chunk_bytes = 16 * small_chunk, .threads = 1});
  }

  const LoadResult first_load = rowlark::csvfile::load_csv_bytes(input);
  const LoadedCsv* loaded = first_load ? &first_load.value() : nullptr;
  if (!loaded) return 0;  // an encoding error: nothing to save
  if (loaded->headers.empty() || loaded->rows.size() == 0) fail("a loaded table has no cell");
  for (size_t row = 0; row < loaded->rows.size(); ++row) {
    if (loaded->rows.cell_count(row) != loaded->headers.size()) fail("a row is not padded");
  }

  // Split into many tiny chunks across threads, and with only the instructions every
  // x86-64 has, the same bytes must load the same.
  const rowlark::csvfile::ReaderOptions other_ways[] = {
      {.chunk_bytes = small_chunk, .threads = small_threads},
      {.chunk_bytes = small_chunk, .threads = 1, .baseline_instructions = true},
      {.baseline_instructions = true}};
  for (const auto& options : other_ways) {
    const LoadResult other_load =
        rowlark::csvfile::load_csv_bytes({reinterpret_cast<const char*>(data), size}, options);
    const LoadedCsv* other = other_load ? &other_load.value() : nullptr;
    if (!other) fail("a chunked or baseline load fails where a whole one loads");
    if (other->headers != loaded->headers || !same_content(*other, *loaded) ||
        other->lf_only != loaded->lf_only || other->had_bom != loaded->had_bom) {
      fail("a chunked or baseline load differs from a whole one");
    }
  }

  const std::string saved = saved_bytes(*loaded);
  const LoadResult second_load = rowlark::csvfile::load_csv_bytes(saved);
  const LoadedCsv* reloaded = second_load ? &second_load.value() : nullptr;
  if (!reloaded) fail("saved text does not load");
  if (reloaded->lf_only != loaded->lf_only) fail("the record terminator changed");
  if (reloaded->had_bom != loaded->had_bom) fail("the byte-order mark changed");
  if (!same_content(*loaded, *reloaded)) fail("the table changed through a save");
  if (saved_bytes(*reloaded) != saved) fail("saving again gives other bytes");
  return 0;
}
