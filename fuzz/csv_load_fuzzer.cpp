// Fuzz target: any bytes load without crashing, alike in one piece, in tiny chunks and
// with the baseline instructions, and what the writer makes of a loaded table loads
// back as the same table, so saving twice gives the same bytes.
//
// Saving is not the identity on every input: trailing empty cells are dropped and the
// padding to the widest record changes with them. So the tables are compared with
// trailing empty cells trimmed, and the saved bytes must be a fixed point.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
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

std::vector<std::string_view> trimmed(std::vector<std::string_view> record) {
  while (!record.empty() && record.back().empty()) record.pop_back();
  return record;
}

// Every record with its trailing empty cells removed.
std::vector<std::vector<std::string_view>> content(const LoadedCsv& loaded) {
  std::vector<std::vector<std::string_view>> records;
  records.push_back(trimmed({loaded.headers.begin(), loaded.headers.end()}));
  for (size_t row = 0; row < loaded.rows.size(); ++row) {
    std::vector<std::string_view> cells;
    for (size_t col = 0; col < loaded.rows.cell_count(row); ++col) {
      cells.push_back(loaded.rows.cell(row, col));
    }
    records.push_back(trimmed(std::move(cells)));
  }
  return records;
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
  const LoadedCsv* a = std::get_if<LoadedCsv>(&one_load);
  const LoadedCsv* b = std::get_if<LoadedCsv>(&other_load);
  if (!a || !b) {
    if (a || b) fail("one way of loading fails where another loads");
    return;
  }
  if (a->headers != b->headers || content(*a) != content(*b) || a->rows.size() != b->rows.size() ||
      a->lf_only != b->lf_only || a->had_bom != b->had_bom) {
    fail("two ways of loading differ");
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The input repeated past a few kilobytes: a whole text that long is followed by
  // block scans from each starting state where they never meet, 4-byte chunks never.
  if (size > 0 && size <= 1024) {
    std::string repeated;
    while (repeated.size() < 6000) repeated.append(input);
    expect_same_load(repeated, {}, {.chunk_bytes = 1, .threads = 1});
  }

  const LoadResult first_load = rowlark::csvfile::load_csv_bytes(input);
  const LoadedCsv* loaded = std::get_if<LoadedCsv>(&first_load);
  if (!loaded) return 0;  // an encoding error: nothing to save
  if (loaded->headers.empty() || loaded->rows.size() == 0) fail("a loaded table has no cell");
  for (size_t row = 0; row < loaded->rows.size(); ++row) {
    if (loaded->rows.cell_count(row) != loaded->headers.size()) fail("a row is not padded");
  }

  // Split into many tiny chunks across threads, and with only the instructions every
  // x86-64 has, the same bytes must load the same.
  const rowlark::csvfile::ReaderOptions other_ways[] = {
      {.chunk_bytes = 1, .threads = 3},
      {.chunk_bytes = 1, .threads = 3, .baseline_instructions = true},
      {.baseline_instructions = true}};
  for (const auto& options : other_ways) {
    const LoadResult other_load =
        rowlark::csvfile::load_csv_bytes({reinterpret_cast<const char*>(data), size}, options);
    const LoadedCsv* other = std::get_if<LoadedCsv>(&other_load);
    if (!other) fail("a chunked or baseline load fails where a whole one loads");
    if (other->headers != loaded->headers || content(*other) != content(*loaded) ||
        other->rows.size() != loaded->rows.size() || other->lf_only != loaded->lf_only ||
        other->had_bom != loaded->had_bom) {
      fail("a chunked or baseline load differs from a whole one");
    }
  }

  const std::string saved = saved_bytes(*loaded);
  const LoadResult second_load = rowlark::csvfile::load_csv_bytes(saved);
  const LoadedCsv* reloaded = std::get_if<LoadedCsv>(&second_load);
  if (!reloaded) fail("saved text does not load");
  if (reloaded->lf_only != loaded->lf_only) fail("the record terminator changed");
  if (reloaded->had_bom != loaded->had_bom) fail("the byte-order mark changed");
  if (content(*loaded) != content(*reloaded)) fail("the table changed through a save");
  if (saved_bytes(*reloaded) != saved) fail("saving again gives other bytes");
  return 0;
}
