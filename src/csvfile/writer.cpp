#include "csvfile/writer.h"

#include <dirent.h>
#include <emmintrin.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>
#include <random>
#include <system_error>
#include <thread>

#include "csvfile/writer_internal.h"
#include "rows/row_arena.h"
#include "util/parallel.h"

namespace rowlark::csvfile {
namespace {

constexpr std::array<bool, 256> make_special_table() {
  std::array<bool, 256> table{};
  table[static_cast<unsigned char>(',')] = true;
  table[static_cast<unsigned char>('"')] = true;
  table[static_cast<unsigned char>('\r')] = true;
  table[static_cast<unsigned char>('\n')] = true;
  return table;
}
constexpr std::array<bool, 256> kNeedsQuotes = make_special_table();
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool needs_quotes(std::string_view field) {
  for (const char c : field) {
    if (kNeedsQuotes[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

void append_field(std::string& out, std::string_view field, bool quote_anyway = false) {
  if (!quote_anyway && !needs_quotes(field)) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (size_t quote; (quote = field.find('"')) != std::string_view::npos;) {
    out.append(field.substr(0, quote + 1));
    out.push_back('"');
    field.remove_prefix(quote + 1);
  }
  out.append(field);
  out.push_back('"');
}

void append_record(std::string& out, std::span<const std::string_view> record, bool lf_only,
                   bool starts_file) {
  const size_t kept = trim_trailing_empty_cells(record);
  const size_t start = out.size();
  for (size_t i = 0; i < kept; ++i) {
    if (i > 0) out.push_back(',');
    // A file that begins with U+FEFF begins with the bytes of a byte-order mark, which
    // the reader strips: a first header "\uFEFF" would vanish and the first row would
    // be read as the headers. Quoted, the character stays part of the cell.
    append_field(out, record[i], i == 0 && starts_file && record[0].starts_with(kByteOrderMark));
  }
  // A blank line would be skipped on reading; "" reads back as one empty cell.
  if (out.size() == start) out.append("\"\"");
  out.append(lf_only ? "\n" : "\r\n");
}

// Bytes a record takes unquoted, with its separators and terminator: the output is
// reserved once from this, since a table may hold a gigabyte of text.
size_t plain_size(std::span<const std::string_view> record) {
  size_t size = record.size() + 2;
  for (const std::string_view cell : record) size += cell.size();
  return size;
}

// A large text is written into fresh memory; with huge pages that costs a few hundred
// page faults instead of one per 4 KiB, which for a gigabyte is most of the time spent.
void prefer_huge_pages(std::string& text) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (text.capacity() < 4 * kHugePage) return;
  const auto begin = reinterpret_cast<uintptr_t>(text.data());
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + text.capacity()) & ~(kHugePage - 1);
  // Only advice: where the system declines, the text is built all the same.
  madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Whether `size` bytes hold no double quote, CR or LF; counts their commas.
bool plain_bytes(const char* data, size_t size, size_t& commas) {
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  size_t at = 0;
  while (at + 16 <= size) {
    // Each byte lane counts the commas it saw (a match is -1), for up to 255 blocks.
    __m128i lanes = _mm_setzero_si128();
    for (int blocks = 0; blocks < 255 && at + 16 <= size; ++blocks, at += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      const __m128i special =
          _mm_or_si128(_mm_cmpeq_epi8(block, quote),
                       _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)));
      if (_mm_movemask_epi8(special)) return false;
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(block, comma));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    commas += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
              static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
  for (; at < size; ++at) {
    const char c = data[at];
    if (c == '"' || c == '\r' || c == '\n') return false;
    commas += c == ',';
  }
  return true;
}

// Most loaded rows are stored as their file bytes: cells one comma apart, none needing
// quotes. Such a row's record is those bytes, up to its last non-empty cell: appended
// with the terminator in one copy. False, with nothing appended, for any other row.
bool append_stored_record(std::string& out, rows::RowHandle row, bool lf_only) {
  size_t kept = rows::record_cell_count(row);
  while (kept > 0 && rows::record_cell(row, kept - 1).empty()) --kept;
  if (kept == 0) return false;  // "" or one comma: the general rule
  // Cell i + 1 begins one byte after cell i ends; that byte must be the comma.
  for (size_t i = 0; i + 1 < kept; ++i) {
    const uint32_t end = rows::record_end(row, i);
    if (rows::record_end(row, i + 1) <= end || row->data[end] != ',') return false;
  }
  const size_t length = rows::record_end(row, kept - 1);
  size_t commas = 0;
  // Commas beyond the separators would be inside cells, which need quotes.
  if (!plain_bytes(row->data, length, commas) || commas != kept - 1) return false;
  out.append(row->data, length);
  out.append(lf_only ? "\n" : "\r\n");
  return true;
}

// The cells of a stored row, as views into the store.
void load_row(const rows::RowStore& store, size_t row, std::vector<std::string_view>& record) {
  const rows::RowHandle handle = store.handle(row);
  const size_t cells = store.cell_count(handle);
  record.clear();
  for (size_t col = 0; col < cells; ++col) record.push_back(rows::RowStore::cell(handle, col));
}

// ---- writing files ----

// Where the bytes for `path` really go: a symbolic link (or a chain of them) is followed
// so that the file it names is replaced and the link stays a link. A link to a missing
// file gives that file's path, which is then created, as open(2) would.
int resolve_links(const std::string& path, std::string& resolved) {
  constexpr int kMaxHops = 40;  // the kernel's own limit for a path lookup
  resolved = path;
  for (int hop = 0; hop <= kMaxHops; ++hop) {
    struct stat status;
    if (lstat(resolved.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(status.st_mode)) return 0;
    std::string target(256, '\0');
    for (;;) {
      const ssize_t length = readlink(resolved.c_str(), target.data(), target.size());
      if (length < 0) return errno;
      if (static_cast<size_t>(length) < target.size()) {
        target.resize(static_cast<size_t>(length));
        break;
      }
      target.resize(target.size() * 2);
    }
    if (target.empty()) return ENOENT;
    if (target.front() == '/') {
      resolved = std::move(target);
    } else {
      // A relative target is relative to the folder holding the link.
      const size_t slash = resolved.rfind('/');
      resolved =
          (slash == std::string::npos ? std::string() : resolved.substr(0, slash + 1)) + target;
    }
  }
  return ELOOP;
}

// Not an errno value: the target exists and is neither a regular file nor a folder.
constexpr int kNotRegular = -1;

constexpr char kNameAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kRandomLetters = 6;

std::string random_suffix() {
  thread_local std::mt19937_64 engine(
      std::random_device{}() ^ (static_cast<uint64_t>(getpid()) << 32) ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::string suffix(kRandomLetters, 'x');
  for (char& c : suffix) c = kNameAlphabet[engine() % (sizeof kNameAlphabet - 1)];
  return suffix;
}

// A temporary file of ours is named ".<name>.rowlark-" and six random letters, the name
// shortened so that the whole stays within the 255 bytes a name may have. The marker
// keeps other programs' temporary files (often ".<name>.XXXXXX") out of the clean-up.
std::string temporary_prefix(std::string name) {
  constexpr size_t kMaxName = 255;
  constexpr std::string_view kMarker = ".rowlark-";
  const size_t room = kMaxName - 1 - kMarker.size() - kRandomLetters;
  if (name.size() > room) name.resize(room);
  return "." + name + std::string(kMarker);
}

bool is_temporary_name(std::string_view entry, std::string_view prefix) {
  if (entry.size() != prefix.size() + kRandomLetters || !entry.starts_with(prefix)) return false;
  return entry.substr(prefix.size()).find_first_not_of(kNameAlphabet) == std::string_view::npos;
}

// A temporary file not touched for this long, and locked by no one, is a leftover of a
// save that never finished. The age covers the moment between creating a named file and
// locking it.
constexpr time_t kStaleSeconds = 60;

// Removes what a save of the same file that ended without finishing (a crash, a kill)
// left behind in `folder`: only our names, only regular files with one link, owned by
// this user or by the target's owner, and only when no live save holds their lock.
// Best effort: a file that cannot be checked stays.
void remove_stale_temporaries(const std::string& folder, const std::string& prefix,
                              uid_t target_owner) {
  DIR* listing = opendir(folder.c_str());
  if (!listing) return;
  const int folder_fd = dirfd(listing);
  const time_t now = time(nullptr);
  while (const dirent* entry = readdir(listing)) {
    if (!is_temporary_name(entry->d_name, prefix)) continue;
    int fd =
        openat(folder_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
      fd = openat(folder_fd, entry->d_name,
                  O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat status;
    struct stat named;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
        (status.st_uid == geteuid() || status.st_uid == target_owner) &&
        now - status.st_mtime >= kStaleSeconds && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(folder_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == status.st_dev && named.st_ino == status.st_ino) {
      unlinkat(folder_fd, entry->d_name, 0);
    }
    close(fd);
  }
  closedir(listing);
}

int close_descriptor(int fd) {
  // Linux frees the descriptor even when close is interrupted, so EINTR is no failure.
  return close(fd) == 0 || errno == EINTR ? 0 : errno;
}

// The new text's file beside the target. Where the file system allows it, it has no
// name until just before the rename, so a crash leaves nothing behind; elsewhere it
// has one of our temporary names. Either way it is locked while it lives, which tells
// the clean-up of a later save that it is no leftover.
class Temporary {
 public:
  Temporary(FileSystem& fs, std::string folder, std::string prefix)
      : fs_(fs), folder_(std::move(folder)), prefix_(std::move(prefix)) {}
  ~Temporary() { discard(); }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

  // Creates the file with `mode` (less the process's mask); 0 or the system's error.
  int create(unsigned mode) {
    int fd = -1;
    if (unnamed_files_can_be_named()) {
      const int error = fs_.open_file(folder_, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode, fd);
      // A file system without unnamed files answers one of these; anything else (a
      // folder that takes no new file, a full disk) is the folder's answer.
      if (!error) return adopt(fd);
      if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) return error;
    }
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      name_ = folder_ + prefix_ + random_suffix();
      error = fs_.open_file(name_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode, fd);
    }
    if (error) {
      name_.clear();
      return error;
    }
    return adopt(fd);
  }

  // Gives an unnamed file its temporary name, just before the rename.
  int give_name() {
    if (!name_.empty()) return 0;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      const std::string name = folder_ + prefix_ + random_suffix();
      error = fs_.link_file(fd_, name);
      if (!error) name_ = name;
    }
    return error;
  }

  // The file renamed over `target`: nothing left to remove.
  void renamed() { name_.clear(); }

  void discard() {
    if (!name_.empty()) unlink(name_.c_str());
    name_.clear();
    if (fd_ >= 0) close_descriptor(fd_);
    fd_ = -1;
  }

 private:
  // An unnamed file is named through /proc/self/fd, or by a process that may look up
  // any file (AT_EMPTY_PATH); without either it could be written but never kept.
  static bool unnamed_files_can_be_named() {
    return access("/proc/self/fd", X_OK) == 0 || geteuid() == 0;
  }

  int adopt(int fd) {
    fd_ = fd;
    // Only advice for the clean-up; a file system without locks still gets the save.
    flock(fd_, LOCK_EX | LOCK_NB);
    return 0;
  }

  FileSystem& fs_;
  const std::string folder_;  // with its trailing "/"; "./" for the current folder
  const std::string prefix_;
  int fd_ = -1;
  std::string name_;  // empty while the file has none (or once it is renamed)
};

// The names of the extended attributes of a file (an open one when `fd` >= 0); false
// when they cannot be listed. A file system without them has none.
bool attribute_names(int fd, const std::string& path, std::vector<std::string>& names) {
  names.clear();
  std::string list;
  for (;;) {
    const ssize_t size = fd >= 0 ? flistxattr(fd, nullptr, 0) : listxattr(path.c_str(), nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    list.resize(static_cast<size_t>(size));
    const ssize_t got = fd >= 0 ? flistxattr(fd, list.data(), list.size())
                                : listxattr(path.c_str(), list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;  // grown in between
    if (got < 0) return false;
    list.resize(static_cast<size_t>(got));
    break;
  }
  for (size_t at = 0; at < list.size();) {
    const size_t end = list.find('\0', at);
    names.push_back(list.substr(at, end - at));
    at = end == std::string::npos ? list.size() : end + 1;
  }
  return true;
}

bool attribute_value(const std::string& path, const std::string& name, std::string& value) {
  for (;;) {
    const ssize_t size = getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<size_t>(size));
    const ssize_t got = getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    value.resize(static_cast<size_t>(got));
    return true;
  }
}

// Whether this process is shown every attribute a file may have. The kernel lists and
// reads trusted.* attributes only for a process that may set them (CAP_SYS_ADMIN) and
// hides them from any other, which would replace a file without knowing what it lost.
// Asked of the new file itself: a trusted attribute set and taken off again.
bool sees_trusted_attributes(int fd) {
  constexpr const char* kProbe = "trusted.rowlark-probe";
  if (fsetxattr(fd, kProbe, "", 0, XATTR_CREATE) == 0) return fremovexattr(fd, kProbe) == 0;
  // A file system without them cannot hold hidden ones either.
  return errno == ENOTSUP;
}

// Whether the file `path` surely has no extended attribute at all, hidden ones included.
// ext4 maps where a file's attributes are kept (in its inode or in a block of their own)
// to any process; none mapped means none. Elsewhere nothing can be known.
bool has_no_attributes_at_all(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct statfs file_system;
  fiemap request{};  // no room for extents: only counted
  request.fm_length = FIEMAP_MAX_OFFSET;
  request.fm_flags = FIEMAP_FLAG_XATTR;
  const bool none = fstatfs(fd, &file_system) == 0 && file_system.f_type == EXT4_SUPER_MAGIC &&
                    ioctl(fd, FS_IOC_FIEMAP, &request) == 0 && request.fm_mapped_extents == 0;
  close(fd);
  return none;
}

// Gives the new file the target's owner, group, permission bits and extended
// attributes (POSIX ACLs are among them), and no attribute the target lacks (such as
// an ACL inherited from the folder). False when any of it cannot be had, or the target
// may hold attributes this process is not shown: the new file would then be another
// user's, readable by others or missing a label, so the target is written in place
// instead.
bool carry_over_attributes(int fd, const std::string& target, const struct stat& old) {
  struct stat now;
  if (fstat(fd, &now) != 0) return false;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  std::vector<std::string> old_names;
  std::vector<std::string> new_names;
  if (!attribute_names(-1, target, old_names) || !attribute_names(fd, target, new_names)) {
    return false;
  }
  for (const std::string& name : new_names) {
    if (std::find(old_names.begin(), old_names.end(), name) == old_names.end() &&
        fremovexattr(fd, name.c_str()) != 0) {
      return false;
    }
  }
  // Set-user-ID and similar bits are not carried over to a freshly written file. Set
  // before the ACL, which then makes the group bits its mask again.
  if (fchmod(fd, old.st_mode & 0777) != 0) return false;
  std::string value;
  for (const std::string& name : old_names) {
    if (!attribute_value(target, name, value) ||
        fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) {
      return false;
    }
  }
  return sees_trusted_attributes(fd) || has_no_attributes_at_all(target);
}

// Writes the mark and the text from the descriptor's current offset; `written` counts
// the bytes that reached the file.
int write_bytes(FileSystem& fs, int fd, TextSource& text, bool mark, uint64_t& written) {
  written = 0;
  auto sink = [&](std::string_view piece) {
    const int error = fs.write_all(fd, piece);
    if (!error) written += piece.size();
    return error;
  };
  if (mark) {
    if (const int error = sink(kByteOrderMark)) return error;
  }
  return text.produce(sink);
}

// The one write whose crash loses data: the old bytes are overwritten as it goes. So
// the whole text is rendered before the file is touched, the room for it is held
// first (a refusal, such as a full disk, leaves the file as it was), and from there on
// nothing but the writes, the cut to the new length and the flush.
int write_in_place(FileSystem& fs, const std::string& path, TextSource& text, bool mark,
                   bool existing) {
  std::string body;
  try {
    body = text.render_whole();
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  const std::string_view head = mark ? kByteOrderMark : std::string_view();
  const uint64_t length = head.size() + body.size();
  // Without blocking, so that a pipe put there meanwhile is refused instead of waited on.
  // An existing file is opened without O_CREAT: in a sticky shared folder the system
  // refuses that flag on another's file (fs.protected_regular), though it may be written.
  constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = -1;
  int refused = fs.open_file(path, existing ? kFlags : kFlags | O_CREAT, 0666, fd);
  // Gone since it was looked at: a new file takes its place, as it would have.
  if (refused == ENOENT && existing) refused = fs.open_file(path, kFlags | O_CREAT, 0666, fd);
  if (refused) return refused == ENXIO ? kNotRegular : refused;
  struct stat before;
  int error = fstat(fd, &before) == 0 ? 0 : errno;
  if (!error && !S_ISREG(before.st_mode)) error = kNotRegular;
  if (!error) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!error) {
    error = fs.reserve(fd, length);
    if (error && static_cast<uint64_t>(before.st_size) < length) {
      // A reservation that gave up halfway may have lengthened the file (where the
      // system emulates it by writing); what was there stays as it was.
      [[maybe_unused]] const int ignored = ftruncate(fd, before.st_size);
    }
  }
  if (!error && !head.empty()) error = fs.write_all(fd, head);
  if (!error) error = fs.write_all(fd, body);
  if (!error) error = fs.truncate(fd, length);
  if (!error) error = fs.sync(fd);
  const int close_error = close_descriptor(fd);
  return error ? error : close_error;
}

void sync_folder(const std::string& folder) {
  // Makes the rename itself durable; not every file system allows it, so errors pass.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool folder_refuses(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Whether no name in the folder may be removed or replaced (chattr +a, or +i): a temporary
// file named there could be neither renamed over the target nor removed again.
bool folder_keeps_its_names(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  const bool kept =
      ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
  close(fd);
  return kept;
}

int write_replacing(FileSystem& fs, const std::string& path, TextSource& text, bool mark) {
  if (path.empty()) return ENOENT;
  std::string target;
  if (const int error = resolve_links(path, target)) return error;

  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "./" : target.substr(0, slash + 1);
  const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.empty() || name == "." || name == "..") {
    return write_in_place(fs, target, text, mark, /*existing=*/false);
  }

  struct stat status;
  const bool exists = stat(target.c_str(), &status) == 0;
  if (exists && S_ISDIR(status.st_mode)) return EISDIR;
  // A pipe or a device is no table file: writing one could wait for good.
  if (exists && !S_ISREG(status.st_mode)) return kNotRegular;
  // A file the user may not write stays refused, as writing it in place would be, even
  // though the folder would let a new file take its name.
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  // Replacing would split the links: every name must see the new text.
  if (exists && status.st_nlink > 1) return write_in_place(fs, target, text, mark, exists);
  if (folder_keeps_its_names(folder)) return write_in_place(fs, target, text, mark, exists);

  const std::string prefix = temporary_prefix(name);
  remove_stale_temporaries(folder, prefix, exists ? status.st_uid : geteuid());
  Temporary temp(fs, folder, prefix);
  // An existing file's content is private until its own permissions are set.
  if (const int error = temp.create(exists ? 0600 : 0666)) {
    // The folder takes no new file, but the file itself may still be writable.
    if (folder_refuses(error)) return write_in_place(fs, target, text, mark, exists);
    return error;
  }
  if (exists && !carry_over_attributes(temp.fd(), target, status)) {
    temp.discard();
    return write_in_place(fs, target, text, mark, exists);
  }

  uint64_t written = 0;
  int error = write_bytes(fs, temp.fd(), text, mark, written);
  if (!error) error = fs.sync(temp.fd());
  if (!error) error = temp.give_name();
  if (error) return error;
  if (const int refused = fs.rename_file(temp.name(), target)) {
    temp.discard();
    // Some folders let a user create files but not replace another's (a sticky one).
    if (exists && (refused == EPERM || refused == EACCES)) {
      return write_in_place(fs, target, text, mark, exists);
    }
    return refused;
  }
  temp.renamed();
  sync_folder(folder);
  return 0;
}

class RealFileSystem final : public FileSystem {};

class WholeText final : public TextSource {
 public:
  explicit WholeText(std::string_view text) : text_(text) {}
  std::string render_whole() override { return std::string(text_); }
  int produce(const std::function<int(std::string_view)>& sink) override {
    return text_.empty() ? 0 : sink(text_);
  }

 private:
  std::string_view text_;
};

}  // namespace

size_t trim_trailing_empty_cells(std::span<const std::string_view> record) {
  size_t kept = record.size();
  while (kept > 0 && record[kept - 1].empty()) --kept;
  // An all-empty record of several cells keeps one comma, so it still reads back as a
  // record of empty cells rather than a blank line.
  if (kept == 0 && record.size() >= 2) return 2;
  return kept;
}

void append_csv_record(std::string& out, std::span<const std::string_view> record, bool lf_only) {
  append_record(out, record, lf_only, /*starts_file=*/false);
}

std::string TextSource::render_whole() {
  std::string whole;
  const int error = produce([&](std::string_view piece) {
    whole.append(piece);
    return 0;
  });
  if (error == ENOMEM) throw std::bad_alloc();
  return whole;
}

CsvText::CsvText(std::span<const std::string> headers, const rows::RowStore& store,
                 std::optional<std::span<const size_t>> row_indices, bool lf_only)
    : headers_(headers), store_(store), row_indices_(row_indices), lf_only_(lf_only) {}

size_t CsvText::row_count() const { return row_indices_ ? row_indices_->size() : store_.size(); }

void CsvText::render_header(std::string& out) const {
  const std::vector<std::string_view> record(headers_.begin(), headers_.end());
  append_record(out, record, lf_only_, /*starts_file=*/true);
}

void CsvText::render_row(size_t position, std::vector<std::string_view>& record,
                         std::string& out) const {
  const size_t row = row_indices_ ? (*row_indices_)[position] : position;
  if (append_stored_record(out, store_.handle(row), lf_only_)) return;
  load_row(store_, row, record);
  append_record(out, record, lf_only_, /*starts_file=*/false);
}

void CsvText::prefetch_row(size_t position, size_t end) const {
  // After a sort the rows' records and texts lie anywhere in memory, and a prefetch that
  // misses the address translation may be dropped. So every kBatch rows, plain loads (which
  // the processor overlaps) touch the records of the batch after next and the texts of the
  // next batch, whose records are in by then; the rest of each text is prefetched, its page
  // now translated.
  constexpr size_t kBatch = 16;
  constexpr size_t kPrefetchedBytes = 512;
  if (position % kBatch != 0) return;
  auto row_at = [&](size_t at) { return row_indices_ ? (*row_indices_)[at] : at; };
  uintptr_t touched = 0;
  for (size_t at = position + 2 * kBatch; at < std::min(end, position + 3 * kBatch); ++at) {
    touched += store_.handle(row_at(at))->count_and_width;
  }
  for (size_t at = position + kBatch; at < std::min(end, position + 2 * kBatch); ++at) {
    const rows::RowHandle row = store_.handle(row_at(at));
    const size_t cells = rows::record_cell_count(row);
    if (cells == 0) continue;
    const size_t length = rows::record_end(row, cells - 1);
    if (length == 0) continue;
    touched += static_cast<unsigned char>(row->data[0]);
    // A few cache lines: a row of a huge cell is a long pass of its own anyway.
    for (size_t line = 64; line < std::min(length, kPrefetchedBytes); line += 64) {
      __builtin_prefetch(row->data + line);
    }
  }
  asm volatile("" : : "r"(touched));
}

template <typename Sink>
int CsvText::render_in_pieces(Sink&& sink) const {
  std::string piece;
  piece.reserve(2 * kPieceBytes);
  render_header(piece);
  std::vector<std::string_view> record;
  for (size_t position = 0; position < row_count(); ++position) {
    prefetch_row(position, row_count());
    render_row(position, record, piece);
    if (piece.size() >= kPieceBytes) {
      if (const int error = sink(std::string_view(piece))) return error;
      piece.clear();
    }
  }
  return sink(std::string_view(piece));
}

std::string CsvText::render_whole() { return whole(); }

// Blocks of rows rendered on several threads while the calling thread hands the finished
// ones to the sink in order, so that a large save runs at the speed of the writes. A
// ring of slots bounds the memory: a block waits for its slot to be written out.
class CsvText::RenderPipeline {
 public:
  RenderPipeline(const CsvText& text, size_t blocks, size_t renderers)
      : text_(text), blocks_(blocks), renderers_(renderers), slots_(2 * renderers) {}

  int run(const std::function<int(std::string_view)>& sink) {
    std::vector<std::thread> threads;
    threads.reserve(renderers_);  // so that a thread once started is always joined
    for (size_t i = 0; i < renderers_; ++i) {
      try {
        threads.emplace_back([this] { render(); });
      } catch (...) {
        break;  // no thread or no memory for one: the calling thread renders what is left
      }
    }
    int error = 0;
    for (size_t block = 0; block < blocks_ && !error; ++block) {
      Slot& slot = slots_[block % slots_.size()];
      std::unique_lock lock(mutex_);
      if (threads.empty()) {
        claim_and_render_here(block, lock);
      }
      ready_.wait(lock, [&] { return slot.block == block || failure_; });
      if (failure_) break;
      lock.unlock();
      if (!slot.text.empty()) error = sink(slot.text);
      lock.lock();
      consumed_ = block + 1;
      free_.notify_all();
    }
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    free_.notify_all();
    for (std::thread& thread : threads) thread.join();
    return failure_ ? ENOMEM : error;  // only allocations fail while rendering
  }

 private:
  struct Slot {
    size_t block = static_cast<size_t>(-1);  // the block the text holds, once rendered
    std::string text;
  };

  void render_block(size_t block, Slot& slot) const {
    slot.text.clear();
    std::vector<std::string_view> record;
    if (block == 0) text_.render_header(slot.text);
    const size_t end = std::min(text_.row_count(), (block + 1) * kRowsPerBlock);
    for (size_t position = block * kRowsPerBlock; position < end; ++position) {
      text_.prefetch_row(position, end);
      text_.render_row(position, record, slot.text);
    }
  }

  // Without a thread of its own the calling thread renders the block it is about to
  // write (its slot is free: everything before was written).
  void claim_and_render_here(size_t block, std::unique_lock<std::mutex>& lock) {
    if (next_ <= block) next_ = block + 1;
    Slot& slot = slots_[block % slots_.size()];
    lock.unlock();
    render_block(block, slot);
    lock.lock();
    slot.block = block;
  }

  void render() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stop_ || failure_ || next_ >= blocks_) return;
      const size_t block = next_++;
      // The slot is free once the block that used it before has been written.
      free_.wait(lock, [&] { return stop_ || block < consumed_ + slots_.size(); });
      if (stop_) return;
      Slot& slot = slots_[block % slots_.size()];
      lock.unlock();
      try {
        render_block(block, slot);
      } catch (const std::bad_alloc&) {
        lock.lock();
        failure_ = true;
        ready_.notify_all();
        return;
      }
      lock.lock();
      slot.block = block;
      ready_.notify_all();
    }
  }

  const CsvText& text_;
  const size_t blocks_;
  const size_t renderers_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a slot holds its block
  std::condition_variable free_;   // a block was written out, or the pipeline stops
  size_t next_ = 0;                // the next block to claim
  size_t consumed_ = 0;            // blocks written out
  bool stop_ = false;
  bool failure_ = false;
};

int CsvText::produce(const std::function<int(std::string_view)>& sink) {
  const size_t blocks = (row_count() + kRowsPerBlock - 1) / kRowsPerBlock;
  const size_t cores = util::core_count();
  const size_t renderers = std::min<size_t>({blocks, cores > 1 ? cores - 1 : 1, kMaxRenderers});
  if (renderers < 2) {
    return render_in_pieces(
        [&](std::string_view piece) { return piece.empty() ? 0 : sink(piece); });
  }
  return RenderPipeline(*this, blocks, renderers).run(sink);
}

std::string CsvText::whole() const {
  // Plain sizes first, so that a table of a gigabyte is built in one allocation.
  std::vector<std::string_view> record(headers_.begin(), headers_.end());
  size_t estimate = plain_size(record);
  for (size_t position = 0; position < row_count(); ++position) {
    load_row(store_, row_indices_ ? (*row_indices_)[position] : position, record);
    estimate += plain_size(record);
  }
  // Quotes are rare; a little slack keeps a few quoted cells from doubling the buffer.
  std::string out;
  out.reserve(estimate + estimate / 64 + 64);
  prefer_huge_pages(out);
  render_header(out);
  for (size_t position = 0; position < row_count(); ++position) {
    prefetch_row(position, row_count());
    render_row(position, record, out);
  }
  return out;
}

std::string serialize_csv(std::span<const std::string> headers, const rows::RowStore& store,
                          std::span<const size_t> row_indices, bool lf_only) {
  return CsvText(headers, store, row_indices, lf_only).whole();
}

std::string serialize_csv(std::span<const std::string> headers, const rows::RowStore& store,
                          bool lf_only) {
  return CsvText(headers, store, std::nullopt, lf_only).whole();
}

int FileSystem::open_file(const std::string& path, int flags, unsigned mode, int& fd) {
  for (;;) {
    fd = open(path.c_str(), flags, static_cast<mode_t>(mode));
    if (fd >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int FileSystem::write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

int FileSystem::sync(int fd) {
  for (;;) {
    if (fsync(fd) == 0) return 0;
    if (errno == EINTR) continue;
    // A file system without fsync (some FUSE and virtual ones) cannot do better.
    return errno == EINVAL ? 0 : errno;
  }
}

int FileSystem::rename_file(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int FileSystem::link_file(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return errno;
  // No /proc here: a process that may look up any file names it directly.
  return linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

int FileSystem::reserve(int fd, uint64_t length) {
  if (length == 0) return 0;  // posix_fallocate refuses an empty range
  if (length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return EFBIG;
  for (;;) {
    const int error = posix_fallocate(fd, 0, static_cast<off_t>(length));
    if (error != EINTR) return error;
  }
}

int FileSystem::truncate(int fd, uint64_t length) {
  if (length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return EFBIG;
  for (;;) {
    if (ftruncate(fd, static_cast<off_t>(length)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

FileSystem& real_file_system() {
  static RealFileSystem file_system;
  return file_system;
}

Result<> write_text_file(const std::string& path, TextSource& text, bool mark, FileSystem& fs) {
  // The system would take the text before a NUL for the whole path: another file.
  if (path.find('\0') != std::string::npos) {
    return FileError::io("The path contains a NUL character");
  }
  if (const int error = write_replacing(fs, path, text, mark)) {
    if (error == kNotRegular) return FileError::io(kNotARegularFile);
    return FileError::system(error);
  }
  return {};
}

Result<> write_text_file(const std::string& path, std::string_view text, bool mark,
                         FileSystem& fs) {
  WholeText whole(text);
  return write_text_file(path, whole, mark, fs);
}

}  // namespace rowlark::csvfile
