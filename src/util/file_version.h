#pragma once
// Which file a path named when it was last read or written, with that file's size and
// time of change (to the nanosecond): a change by another program since then no longer
// matches. The reader compares it around its read, the document keeps it for its saves.

#include <sys/stat.h>

#include <cstdint>

namespace rowlark::util {

struct FileVersion {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_seconds = 0;
  int64_t modified_nanoseconds = 0;
  bool operator==(const FileVersion&) const = default;
};

// The version of a file from its status.
inline FileVersion file_version_of(const struct stat& status) {
  return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
          static_cast<int64_t>(status.st_size), static_cast<int64_t>(status.st_mtim.tv_sec),
          static_cast<int64_t>(status.st_mtim.tv_nsec)};
}

}  // namespace rowlark::util
