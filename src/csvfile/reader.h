#pragma once
// Reading a table file: encoding detection, decoding, and splitting into records.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "csvfile/file_error.h"
#include "rows/row_store.h"

namespace rowlark::csvfile {

struct LoadedCsv {
  std::vector<std::string> headers;  // at least one
  rows::RowStore rows;               // at least one row; every row headers.size() cells
  bool had_bom = false;              // the file began with EF BB BF
  bool lf_only = true;               // the decoded text holds no CR LF pair
};

using LoadResult = std::variant<LoadedCsv, FileError>;

// Reads, decodes and parses the whole file. Uses several threads for large files. A
// file that does not fit in memory fails with Io "Cannot allocate memory".
LoadResult load_csv_file(const std::string& path);

// The same from bytes already in memory (the file's whole content).
LoadResult load_csv_bytes(std::string_view bytes);

}  // namespace rowlark::csvfile

namespace rowlark::csvfile {

// How the reader splits its work; the defaults suit real files, tests use tiny chunks
// to exercise the seams between them.
struct ReaderOptions {
  size_t min_chunk_bytes = size_t{1} << 20;  // no chunk smaller than this
  unsigned threads = 0;                      // 0: one per core
  // Most memory the padding of short records may need; 0: the machine's memory.
  size_t memory_limit_bytes = 0;
};

LoadResult load_csv_bytes(std::string_view bytes, const ReaderOptions& options);
LoadResult load_csv_file(const std::string& path, const ReaderOptions& options);

}  // namespace rowlark::csvfile
