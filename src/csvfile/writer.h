#pragma once
// Rendering a table as file text, and writing a text file safely.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "csvfile/file_error.h"
#include "rows/row_store.h"

namespace rowlark::csvfile {

// Number of leading fields of `record` that serialize_csv writes: up to the last
// non-empty cell, but 2 (one comma) when every cell of a record of 2+ cells is empty.
size_t trim_trailing_empty_cells(std::span<const std::string_view> record);

// The whole file text: the header record, then the rows of `store` named by
// `row_indices` (a filtered view), in that order. A first header that begins with U+FEFF
// is quoted, so that it is not taken for a byte-order mark when read back. Never fails:
// cells are UTF-8 already.
std::string serialize_csv(std::span<const std::string> headers, const rows::RowStore& store,
                          std::span<const size_t> row_indices, bool lf_only);
// The same with every row of `store`.
std::string serialize_csv(std::span<const std::string> headers, const rows::RowStore& store,
                          bool lf_only);

// The system calls write_text_file makes, so a test can inject faults. Each returns 0
// on success and the errno value on failure.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // open(2), retrying interrupted opens: sets `fd` to the new descriptor.
  virtual int open_file(const std::string& path, int flags, unsigned mode, int& fd);
  // Writes all of `bytes` to the open descriptor, retrying interrupted writes; a write
  // that accepts no bytes fails with EIO.
  virtual int write_all(int fd, std::string_view bytes);
  // fsync(2).
  virtual int sync(int fd);
  // rename(2).
  virtual int rename_file(const std::string& from, const std::string& to);
  // posix_fallocate(3) of the first `length` bytes: holds the space a write in place
  // needs before any of the old bytes is overwritten. Content is left as it was.
  virtual int reserve(int fd, uint64_t length);
  // ftruncate(2).
  virtual int truncate(int fd, uint64_t length);
  // linkat(2): gives the unnamed file open at `fd` (made with O_TMPFILE) the name `path`.
  virtual int link_file(int fd, const std::string& path);
};
FileSystem& real_file_system();

// A file's text, handed to the writer in pieces, so that a large table need not exist
// whole in memory before it reaches the file.
class TextSource {
 public:
  virtual ~TextSource() = default;
  // The whole text in one string, as produce() hands it over: a write in place has it
  // all before it touches the file. Throws std::bad_alloc when it does not fit.
  virtual std::string render_whole();
  // Hands the text to `sink` in order, in pieces of any size (none empty). Stops at the
  // first non-zero answer of `sink` and returns it; 0 when the whole text was handed over.
  virtual int produce(const std::function<int(std::string_view)>& sink) = 0;
};

// The file text of a table, rendered a piece at a time as it is written: the header
// record, then the rows of `store` named by `row_indices` (a filtered view), or every
// row when there are none, exactly as serialize_csv renders them. Holds references:
// the headers, the store and the indices must outlive it, unchanged.
class CsvText final : public TextSource {
 public:
  CsvText(std::span<const std::string> headers, const rows::RowStore& store,
          std::optional<std::span<const size_t>> row_indices, bool lf_only);
  std::string render_whole() override;
  int produce(const std::function<int(std::string_view)>& sink) override;
  // The whole text in one string.
  std::string whole() const;

 private:
  class RenderPipeline;
  static constexpr size_t kPieceBytes = size_t{1} << 20;
  static constexpr size_t kRowsPerBlock = 8192;
  static constexpr size_t kMaxRenderers = 8;
  size_t row_count() const;
  // Asks for the records and texts of the rows a little after `position` (of [.., end)),
  // at every few rows.
  void prefetch_row(size_t position, size_t end) const;
  void render_header(std::string& out) const;
  // Appends the row at `position` of the selection; `record` is scratch space.
  void render_row(size_t position, std::vector<std::string_view>& record, std::string& out) const;
  template <typename Sink>
  int render_in_pieces(Sink&& sink) const;

  std::span<const std::string> headers_;
  const rows::RowStore& store_;
  std::optional<std::span<const size_t>> row_indices_;
  bool lf_only_;
};

// Writes EF BB BF (when `mark`) and the text to `path`. The text goes to a new file in
// the same folder (unnamed until just before the rename where the file system allows
// it), which is flushed and renamed over the target, following a symbolic link to the
// file it names; so a failure or a crash leaves the previous file as it was. The new
// file gets the target's owner, group, permission bits (less set-user-ID and the like)
// and extended attributes, ACLs among them. Written in place instead, since replacing
// would lose something: a file with more than one link; one whose owner, group or
// attributes the new file cannot get, or that may hold attributes this process is not
// shown (trusted.* without CAP_SYS_ADMIN, unless the file system tells that the file
// has no attribute at all, as ext4 does); one whose folder refuses a new file or the
// rename (EACCES, EPERM, EROFS); and one in a folder where no name may be removed
// (append-only or immutable), checked before any temporary file is made there. An
// existing file is opened without O_CREAT. A write in place renders the whole text first,
// reserves its room (a refusal, such as a full disk, leaves the file untouched), then
// overwrites the file from the start, cuts it to the new length and flushes it. A
// target that is a pipe, a device or a socket is refused ("Not a regular file"), as is
// a folder. A save also removes what an unfinished save of the same file left behind.
// A new file gets 0666 less the process's mask. Fails with the system's error as a
// FileError (Io); a path holding a NUL byte is refused.
Result<> write_text_file(const std::string& path, TextSource& text, bool mark,
                         FileSystem& fs = real_file_system());
Result<> write_text_file(const std::string& path, std::string_view text, bool mark,
                         FileSystem& fs = real_file_system());

}  // namespace rowlark::csvfile
