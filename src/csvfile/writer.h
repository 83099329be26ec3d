#pragma once
// Rendering a table as file text, and writing a text file safely.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "csvfile/file_error.h"
#include "rows/row_store.h"

namespace rowlark::csvfile {

// Number of leading fields of `record` that serialize_csv writes: up to the last
// non-empty cell, but 2 (one comma) when every cell of a record of 2+ cells is empty.
size_t trim_trailing_empty_cells(std::span<const std::string_view> record);

// Appends one record as CSV (quoted where needed, trimmed, "" for an empty line) and
// its terminator (LF when lf_only, else CR LF) to `out`.
void append_csv_record(std::string& out, std::span<const std::string_view> record, bool lf_only);

// The whole file text: the header record, then the rows of `store` named by
// `row_indices` (a filtered view), in that order. A first header that begins with U+FEFF
// is quoted, so that it is not taken for a byte-order mark when read back. Never fails:
// cells are UTF-8 already.
std::string serialize_csv(std::span<const std::string> headers, const rows::RowStore& store,
                          std::span<const size_t> row_indices, bool lf_only);
// The same with every row of `store`.
std::string serialize_csv(std::span<const std::string> headers, const rows::RowStore& store,
                          bool lf_only);

// The system calls write_text_file makes, so a test can inject faults. Each returns
// 0 (or a descriptor) on success and an errno value (negated for open_file) on failure.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // open(2): the new descriptor, or -errno.
  virtual int open_file(const std::string& path, int flags, unsigned mode);
  // Writes all of `bytes` to the open descriptor, retrying interrupted writes; a write
  // that accepts no bytes fails with EIO.
  virtual int write_all(int fd, std::string_view bytes);
  // fsync(2).
  virtual int sync(int fd);
  // rename(2).
  virtual int rename_file(const std::string& from, const std::string& to);
};
FileSystem& real_file_system();

// Writes EF BB BF (when `mark`) and `text` to `path`. The text goes to a new file in the
// same folder which is flushed and renamed over the target (keeping its permission
// bits, and following a symbolic link to the file it names), so a failure leaves the
// previous file as it was. Only when the folder refuses a new file (EACCES, EPERM,
// EROFS), or the target is not a regular file (a device, a pipe), is it written in
// place. A new file gets 0666 less the process's mask. Returns the system's error as a
// FileError (Io) on failure.
std::optional<FileError> write_text_file(const std::string& path, std::string_view text, bool mark,
                                         FileSystem& fs = real_file_system());

// The name shown for a path: its last component, ignoring trailing "/" and "." parts;
// the whole text when that is ".." or there is none.
std::string file_name_of(std::string_view path);

}  // namespace rowlark::csvfile
