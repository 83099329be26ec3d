#pragma once
// Reading a table file: encoding detection, decoding, and splitting into records.

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csvfile/file_error.h"
#include "rows/row_store.h"

namespace rowlark::csvfile {

struct LoadedCsv {
  std::vector<std::string> headers;  // at least one
  rows::RowStore rows;               // at least one row; every row headers.size() cells
  bool had_bom = false;              // the file began with EF BB BF
  bool lf_only = true;               // the decoded text holds no CR LF pair
  // The file's status when it was read (which file, its size and time of change); none
  // for bytes from memory.
  std::optional<struct stat> status;
};

using LoadResult = Result<LoadedCsv>;

// Reads, decodes and parses the whole file, on all cores for a large one. Fails with
// Io: the system's description when the file cannot be opened or read ("Is a directory"
// for a folder), "Not a regular file" for a pipe, a device or a socket (never waiting
// for one), "Cannot allocate memory" when the file does not fit in memory, and "The file
// changed while it was read" when another program changed it during two readings in a
// row (one change is met by reading it again); with Encoding when it is neither UTF-8
// nor decodable as the encoding its first bytes name; with Csv when a record is too
// large to keep (4 GiB, or 2^28 cells).
LoadResult load_csv_file(const std::string& path);

// The same from bytes already in memory (the file's whole content); fails only with
// Encoding, Csv or Io "Cannot allocate memory".
LoadResult load_csv_bytes(std::string_view bytes);

// How the reader splits its work; the defaults suit real files, tests use tiny chunks
// to exercise the seams between them.
struct ReaderOptions {
  // The text is read, checked and split in chunks of this size (at least 4 bytes),
  // several at a time.
  size_t chunk_bytes = size_t{1} << 20;
  unsigned threads = 0;  // 0: one per core
  // Most memory the padding of short records may need; 0: the machine's memory.
  size_t memory_limit_bytes = 0;
  // Called after each reading of the file (attempt 0, then 1) and before the file is
  // checked for changes: a seam through which tests change the file mid-load.
  std::function<void(int attempt)> after_read = nullptr;
  // The most columns a table may have; a wider one is refused (TooWide) as soon as its
  // records are split, before its headers are made. 0: any number.
  size_t max_columns = 0;
  // Only the instructions every x86-64 has, also where the processor has more (the
  // tests check that both ways read alike).
  bool baseline_instructions = false;
};

LoadResult load_csv_bytes(std::string_view bytes, const ReaderOptions& options);
LoadResult load_csv_file(const std::string& path, const ReaderOptions& options);

}  // namespace rowlark::csvfile
