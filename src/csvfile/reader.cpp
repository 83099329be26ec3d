#include "csvfile/reader.h"

#include <emmintrin.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "csvfile/decode.h"
#include "rows/row_arena.h"

namespace rowlark::csvfile {

namespace {

using rows::BlockAllocator;
using rows::RowHandle;
using rows::TextBuffer;

constexpr size_t kNone = static_cast<size_t>(-1);

// Runs work(i, worker) for i in [0, count) on up to `threads` threads. A failure of
// the work (out of memory, say) on any thread is raised again on the calling thread
// once all have stopped, where load_csv_file turns it into an error value; an exception
// left on a worker would end the whole program. When no further thread can be started,
// the ones running share the work.
template <typename Work>
void parallel_for(size_t count, unsigned threads, Work&& work) {
  if (count == 0) return;
  unsigned workers = static_cast<unsigned>(std::min<size_t>(count, std::max(1u, threads)));
  if (workers == 1) {
    for (size_t i = 0; i < count; ++i) work(i, 0u);
    return;
  }
  std::atomic<size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  std::vector<std::thread> pool;
  pool.reserve(workers - 1);
  auto loop = [&](unsigned worker) {
    try {
      for (size_t i; (i = next.fetch_add(1)) < count;) work(i, worker);
    } catch (...) {
      next = count;
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  for (unsigned w = 1; w < workers; ++w) {
    try {
      pool.emplace_back(loop, w);
    } catch (const std::system_error&) {
      break;
    }
  }
  loop(0);
  for (auto& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
}

// What a load may take at most for its padded records: the machine's memory.
size_t memory_limit(const ReaderOptions& options) {
  if (options.memory_limit_bytes) return options.memory_limit_bytes;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return static_cast<size_t>(-1);
  return static_cast<size_t>(pages) * static_cast<size_t>(page_size);
}

unsigned resolve_threads(unsigned requested) {
  if (requested) return requested;
  unsigned cores = std::thread::hardware_concurrency();
  return cores ? cores : 1;
}

// The quoting states of the record splitter.
enum State : uint8_t { kRecordStart, kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted };
enum ByteClass : uint8_t { kOrdinary, kComma, kQuote, kLineEnd };

constexpr State kNext[5][4] = {
    /* RecordStart   */ {kUnquoted, kFieldStart, kQuoted, kRecordStart},
    /* FieldStart    */ {kUnquoted, kFieldStart, kQuoted, kRecordStart},
    /* Unquoted      */ {kUnquoted, kFieldStart, kUnquoted, kRecordStart},
    /* Quoted        */ {kQuoted, kQuoted, kQuoteInQuoted, kQuoted},
    /* QuoteInQuoted */ {kUnquoted, kFieldStart, kQuoted, kRecordStart},
};

inline ByteClass classify(char c) {
  switch (c) {
    case ',':
      return kComma;
    case '"':
      return kQuote;
    case '\r':
    case '\n':
      return kLineEnd;
    default:
      return kOrdinary;
  }
}

inline bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Next byte in [p, end) that is a comma, a quote or a line end (or end). May read up
// to 15 bytes past `end`, which the text buffer's slack allows.
inline const char* next_special(const char* p, const char* end) {
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (p < end) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, comma), _mm_cmpeq_epi8(block, quote)),
                     _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask) return std::min(p + __builtin_ctz(mask), end);
    p += 16;
  }
  return end;
}

// Next comma or line end in [p, end) (quotes are ordinary inside unquoted fields).
// Vector reads stay below `limit`, past which another thread may be rewriting bytes.
inline const char* next_field_end(const char* p, const char* end, const char* limit) {
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (p < end && p + 16 <= limit) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(block, comma),
                                _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask) return std::min(p + __builtin_ctz(mask), end);
    p += 16;
  }
  while (p < end && *p != ',' && !is_line_end(*p)) ++p;
  return std::min(p, end);
}

// A stretch of the text that starts right after a line-end byte (or at the text's
// start), so the splitter is there either at a record start or inside a quoted field.
struct Chunk {
  size_t begin = 0;
  size_t end = 0;
  bool valid_utf8 = true;
  bool has_crlf = false;
  // Per assumption: [0] at a record start, [1] inside a quoted field.
  State end_state[2] = {kRecordStart, kRecordStart};
  size_t first_record_start[2] = {kNone, kNone};
  size_t record_count[2] = {0, 0};
  // Filled in once the true starting state is known.
  size_t parse_from = kNone;
  // Where the next chunk that splits records begins: this chunk's thread reads no byte
  // from there on except those of its own last record.
  size_t read_limit = kNone;
  size_t records = 0;
  size_t first_record = 0;  // global index of its first record
  size_t widest = 0;
  bool failed = false;
};

std::vector<Chunk> split_chunks(const char* text, size_t begin, size_t end,
                                const ReaderOptions& options, unsigned threads) {
  size_t length = end - begin;
  size_t wanted = std::max<size_t>(
      1,
      std::min<size_t>(size_t{threads} * 4, length / std::max<size_t>(1, options.min_chunk_bytes)));
  std::vector<Chunk> chunks;
  size_t start = begin;
  for (size_t i = 1; i <= wanted && start < end; ++i) {
    size_t nominal = i == wanted ? end : begin + length / wanted * i;
    size_t stop = end;
    if (nominal < end) {
      nominal = std::max(nominal, start + 1);
      const char* p = text + nominal - 1;
      const char* limit = text + end;
      while (p < limit && !is_line_end(*p)) ++p;
      stop = p < limit ? static_cast<size_t>(p - text) + 1 : end;
    }
    Chunk chunk;
    chunk.begin = start;
    chunk.end = stop;
    chunks.push_back(chunk);
    start = stop;
  }
  if (chunks.empty()) chunks.push_back(Chunk{begin, end});
  return chunks;
}

// The single-track scan of a chunk once both assumptions agree.
struct SharedScan {
  State state;
  size_t records;             // record starts seen
  size_t first_record_start;  // set at the first record end when still kNone
  bool crlf = false;
};

// 64-bit masks of one 64-byte block: bit i is byte i.
struct BlockMasks {
  uint64_t quote, comma, cr, lf;
};

inline BlockMasks block_masks(const char* p) {
  BlockMasks masks{};
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (int i = 0; i < 4; ++i) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    auto bits = [&](__m128i pattern) {
      return static_cast<uint64_t>(
                 static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, pattern))))
             << (16 * i);
    };
    masks.quote |= bits(quote);
    masks.comma |= bits(comma);
    masks.cr |= bits(cr);
    masks.lf |= bits(lf);
  }
  return masks;
}

// Bit i set when an odd number of bits 0..i are set.
inline uint64_t prefix_xor(uint64_t bits) {
  bits ^= bits << 1;
  bits ^= bits << 2;
  bits ^= bits << 4;
  bits ^= bits << 8;
  bits ^= bits << 16;
  bits ^= bits << 32;
  return bits;
}

// Steps the state machine byte by byte over [p, end).
void scan_bytes(const char* text, size_t text_end, const char* p, const char* end,
                SharedScan& scan) {
  State s = scan.state;
  for (; p < end; ++p) {
    ByteClass cls = classify(*p);
    if (s == kRecordStart && cls != kLineEnd) ++scan.records;
    State n = kNext[s][cls];
    if (n == kRecordStart && scan.first_record_start == kNone) {
      scan.first_record_start = static_cast<size_t>(p - text) + 1;
    }
    if (*p == '\r' && static_cast<size_t>(p - text) + 1 < text_end && p[1] == '\n')
      scan.crlf = true;
    s = n;
  }
  scan.state = s;
}

// Follows the quoting state a block at a time. Where every quote of a block opens at a
// field start or doubles a closing one, quoting is the parity of the quotes seen, so
// the block's line ends and record starts come from bit masks; any other block (a
// quote inside an unquoted field, say) takes the byte-by-byte path.
void scan_shared(const char* text, size_t text_end, const char* p, const char* end,
                 SharedScan& scan) {
  for (; end - p >= 64; p += 64) {
    const State s = scan.state;
    const BlockMasks m = block_masks(p);
    const uint64_t line_end = m.cr | m.lf;
    const uint64_t inside = prefix_xor(m.quote) ^ (s == kQuoted ? ~uint64_t{0} : 0);
    const uint64_t opening = m.quote & inside;
    const uint64_t closing = m.quote & ~inside;
    const uint64_t field_start =
        ((line_end | m.comma) << 1) | (s == kRecordStart || s == kFieldStart ? 1 : 0);
    const uint64_t after_closing = (closing << 1) | (s == kQuoteInQuoted ? 1 : 0);
    if (opening & ~(field_start | after_closing)) {
      scan_bytes(text, text_end, p, p + 64, scan);
      continue;
    }
    const uint64_t outside_line_end = line_end & ~inside;
    const uint64_t starts = ~line_end & ((outside_line_end << 1) | (s == kRecordStart ? 1 : 0));
    scan.records += static_cast<size_t>(__builtin_popcountll(starts));
    if (outside_line_end && scan.first_record_start == kNone) {
      scan.first_record_start =
          static_cast<size_t>(p - text) + __builtin_ctzll(outside_line_end) + 1;
    }
    if ((m.cr & (m.lf >> 1)) ||
        ((m.cr >> 63) && static_cast<size_t>(p - text) + 64 < text_end && p[64] == '\n')) {
      scan.crlf = true;
    }
    const uint64_t last = uint64_t{1} << 63;
    if (inside & last) {
      scan.state = kQuoted;
    } else if (m.quote & last) {
      scan.state = kQuoteInQuoted;
    } else if (line_end & last) {
      scan.state = kRecordStart;
    } else if (m.comma & last) {
      scan.state = kFieldStart;
    } else {
      scan.state = kUnquoted;
    }
  }
  scan_bytes(text, text_end, p, end, scan);
}

// Follows the splitter's state through a chunk under both starting assumptions,
// counting record starts, and notes any CR LF pair.
void scan_chunk(const char* text, size_t text_end, Chunk& chunk) {
  State state[2] = {kRecordStart, kQuoted};
  size_t first[2] = {chunk.begin, kNone};
  size_t count[2] = {0, 0};
  bool crlf = false;
  const char* p = text + chunk.begin;
  const char* end = text + chunk.end;
  auto note_crlf = [&](const char* q) {
    if (*q == '\r' && static_cast<size_t>(q - text) + 1 < text_end && q[1] == '\n') crlf = true;
  };
  // Both assumptions side by side until they reach the same state, which in real
  // files happens within a record or two.
  while (p < end && state[0] != state[1]) {
    const char* q = next_special(p, end);
    ByteClass classes[2] = {kOrdinary, q < end ? classify(*q) : kOrdinary};
    for (int step = q > p ? 0 : 1; step < (q < end ? 2 : 1); ++step) {
      size_t after = static_cast<size_t>(q - text) + 1;
      for (int h = 0; h < 2; ++h) {
        State s = state[h];
        if (s == kRecordStart && classes[step] != kLineEnd) ++count[h];
        State n = kNext[s][classes[step]];
        if (n == kRecordStart && first[h] == kNone) first[h] = after;
        state[h] = n;
      }
    }
    if (q >= end) {
      p = end;
      break;
    }
    note_crlf(q);
    p = q + 1;
  }
  // From here on one state serves both.
  SharedScan shared{state[0], 0, first[1]};
  bool converged = state[0] == state[1];
  if (converged) {
    scan_shared(text, text_end, p, end, shared);
    crlf = crlf || shared.crlf;
  }
  State s = shared.state;
  first[1] = shared.first_record_start;
  const size_t shared_count = shared.records;
  for (int h = 0; h < 2; ++h) {
    chunk.end_state[h] = converged ? s : state[h];
    chunk.first_record_start[h] = first[h];
    chunk.record_count[h] = count[h] + shared_count;
  }
  chunk.has_crlf = crlf;
}

// Moves `length` bytes to the write position when they are not there already.
inline void place(char* text, size_t& write, size_t from, size_t length) {
  if (write != from && length) std::memmove(text + write, text + from, length);
  write += length;
}

// Splits one record starting at `pos` (not a line end) in place: the cells are
// unescaped and laid out one separator byte apart from the record's start. Returns the
// position after its terminator.
size_t parse_record(char* text, size_t pos, size_t end, size_t limit, std::vector<uint32_t>& ends,
                    bool& too_long) {
  const size_t start = pos;
  size_t write = pos;
  ends.clear();
  while (true) {
    if (pos < end && text[pos] == '"') {
      ++pos;
      while (true) {
        const void* found = std::memchr(text + pos, '"', end - pos);
        size_t q = found ? static_cast<size_t>(static_cast<const char*>(found) - text) : end;
        place(text, write, pos, q - pos);
        if (q >= end) {
          pos = end;
          break;
        }
        if (q + 1 < end && text[q + 1] == '"') {
          text[write++] = '"';
          pos = q + 2;
          continue;
        }
        pos = q + 1;
        break;
      }
    }
    size_t s = static_cast<size_t>(next_field_end(text + pos, text + end, text + limit) - text);
    place(text, write, pos, s - pos);
    pos = s;
    if (write - start > 0xfffffff0u) too_long = true;
    ends.push_back(static_cast<uint32_t>(write - start));
    if (pos >= end) return end;
    if (text[pos] == ',') {
      text[write++] = ',';
      ++pos;
      continue;
    }
    return pos + 1;  // a line end
  }
}

// Splits a record that holds no quote before its terminator, straight from bit masks:
// its cells stay where they are. Returns the position after its terminator, or kNone
// (having changed nothing) when the record has a quote and needs parse_record.
size_t parse_plain_record(const char* text, size_t pos, size_t end, size_t limit,
                          std::vector<uint32_t>& ends) {
  ends.clear();
  for (size_t window = pos;; window += 64) {
    if (window - pos > 0xfffff000u) return kNone;  // parse_record reports the size
    if (window + 64 > limit) return kNone;         // near the next chunk: byte by byte
    const BlockMasks m = block_masks(text + window);
    const size_t left = end - window;
    const uint64_t valid = left >= 64 ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
    const uint64_t line_end = (m.cr | m.lf) & valid;
    const uint64_t upto = line_end ? line_end ^ (line_end - 1) : valid;
    if (m.quote & upto) return kNone;
    for (uint64_t bits = (m.comma | line_end) & upto; bits; bits &= bits - 1) {
      ends.push_back(static_cast<uint32_t>(window + __builtin_ctzll(bits) - pos));
    }
    if (line_end) return window + __builtin_ctzll(line_end) + 1;
    if (left <= 64) {
      ends.push_back(static_cast<uint32_t>(end - pos));
      return end;
    }
  }
}

void parse_chunk(char* text, size_t text_end, Chunk& chunk, BlockAllocator& allocator,
                 RowHandle& header, rows::RowHandles& rows) {
  std::vector<uint32_t> ends;
  size_t pos = chunk.parse_from;
  size_t index = chunk.first_record;
  size_t produced = 0;
  bool too_long = false;
  if (pos == kNone) pos = chunk.end;
  while (true) {
    // Only this chunk's bytes: the next one's first record may be rewritten meanwhile.
    while (pos < chunk.end && is_line_end(text[pos])) ++pos;
    if (pos >= chunk.end || pos >= text_end) break;
    size_t start = pos;
    size_t next = parse_plain_record(text, pos, text_end, chunk.read_limit, ends);
    pos =
        next != kNone ? next : parse_record(text, pos, text_end, chunk.read_limit, ends, too_long);
    if (ends.size() > rows::kMaxRecordCells || produced == chunk.records) {
      chunk.failed = true;
      return;
    }
    RowHandle record = allocator.write_record(text + start, ends.data(), ends.size(), ends.size());
    if (index == 0) {
      header = record;
    } else {
      rows[index - 1] = record;
    }
    ++index;
    ++produced;
    chunk.widest = std::max(chunk.widest, ends.size());
  }
  if (produced != chunk.records || too_long) chunk.failed = true;
}

// Small pages for the handle vector too (see TextBuffer).
void advise_small_pages(void* data, size_t bytes) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_NOHUGEPAGE);
}

// What tells one version of a file from another: which file the path names, its size
// and the time of its last change (to the nanosecond).
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  explicit FileVersion(const struct stat& info)
      : device(info.st_dev), inode(info.st_ino), size(info.st_size), modified(info.st_mtim) {}
  bool operator==(const FileVersion& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

// Closes the descriptor on every way out, also when a buffer cannot be had.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// What the machine can hold: its memory and swap. A larger file cannot be loaded.
size_t memory_capacity() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return static_cast<size_t>(-1);
  return (static_cast<size_t>(info.totalram) + info.totalswap) * info.mem_unit;
}

// One reading of the file: its bytes, and whether they are all the file held when it
// was opened (a file cut short while it is read gives fewer).
struct FileRead {
  TextBuffer bytes;
  bool complete = true;
};

// Reads `size` bytes from the descriptor of a regular file; fills `error` on failure.
FileRead read_regular_file(int fd, size_t size, unsigned threads, std::optional<FileError>& error) {
  FileRead read;
  read.bytes = TextBuffer(size);
  constexpr size_t kPiece = size_t{8} << 20;
  const size_t pieces = (size + kPiece - 1) / kPiece;
  std::atomic<int> failure{0};
  std::atomic<bool> short_read{false};
  parallel_for(pieces, threads, [&](size_t i, unsigned) {
    const size_t offset = i * kPiece;
    const size_t want = std::min(kPiece, size - offset);
    size_t done = 0;
    while (done < want) {
      ssize_t got = ::pread(fd, read.bytes.data() + offset + done, want - done,
                            static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        failure = errno;
        return;
      }
      if (got == 0) {
        short_read = true;
        return;
      }
      done += static_cast<size_t>(got);
    }
  });
  if (failure) error = FileError::io(system_error_description(failure));
  read.complete = !short_read;
  return read;
}

// Reads a file that reports no size (the kernel's own files) until its end.
FileRead read_until_end(int fd, std::optional<FileError>& error) {
  std::string content;
  char block[1 << 16];
  while (true) {
    ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = FileError::io(system_error_description(errno));
      return {};
    }
    if (got == 0) break;
    content.append(block, static_cast<size_t>(got));
  }
  FileRead read;
  read.bytes = TextBuffer(content.size());
  if (!content.empty()) std::memcpy(read.bytes.data(), content.data(), content.size());
  return read;
}

// The bytes of one version of the file at `path`. Only a regular file is read: a pipe
// with no writer would block the caller for good, and a device such as /dev/zero never
// ends. The file is opened without blocking, so a pipe is refused at once. When the
// file changes while it is read (another version, size or time of change afterwards, or
// fewer bytes than it held), it is read once more; a second change is an error.
TextBuffer read_file(const std::string& path, const ReaderOptions& options,
                     std::optional<FileError>& error) {
  const unsigned threads = resolve_threads(options.threads);
  for (int attempt = 0;; ++attempt) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) {
      error = FileError::io(system_error_description(errno));
      return {};
    }
    struct stat info {};
    if (fstat(file.fd, &info) != 0) {
      error = FileError::io(system_error_description(errno));
      return {};
    }
    if (S_ISDIR(info.st_mode)) {
      error = FileError::io(system_error_description(EISDIR));
      return {};
    }
    if (!S_ISREG(info.st_mode)) {
      error = FileError::io("Not a regular file");
      return {};
    }
    // Plain blocking reads from here on: some file systems honour the flag on files too.
    fcntl(file.fd, F_SETFL, fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
    const FileVersion before(info);
    const size_t size = static_cast<size_t>(info.st_size);
    // Refused up front: reading it would only fill the memory before failing.
    if (size > memory_capacity()) {
      error = FileError::io(system_error_description(ENOMEM));
      return {};
    }
    FileRead read = size > 0 ? read_regular_file(file.fd, size, threads, error)
                             : read_until_end(file.fd, error);
    if (error) return {};
    if (options.after_read) options.after_read(attempt);
    struct stat now {};
    struct stat named {};
    const bool unchanged = read.complete && fstat(file.fd, &now) == 0 &&
                           FileVersion(now) == before && ::stat(path.c_str(), &named) == 0 &&
                           FileVersion(named) == before;
    if (unchanged) return std::move(read.bytes);
    if (attempt == 1) {
      error = FileError::io("The file changed while it was read");
      return {};
    }
  }
}

LoadResult parse_buffer(TextBuffer buffer, const ReaderOptions& options) {
  const unsigned threads = resolve_threads(options.threads);
  LoadedCsv loaded;
  size_t text_begin = 0;
  size_t text_end = buffer.size();
  char* text = buffer.data();
  if (text_end >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
    loaded.had_bom = true;
    text_begin = 3;
  }
  // The slack past the end is read by the vector scans; keep it from matching.
  std::memset(text + text_end, 0, TextBuffer::kSlack);

  std::vector<Chunk> chunks = split_chunks(text, text_begin, text_end, options, threads);
  parallel_for(chunks.size(), threads, [&](size_t i, unsigned) {
    Chunk& chunk = chunks[i];
    chunk.valid_utf8 = is_valid_utf8({text + chunk.begin, chunk.end - chunk.begin});
    if (chunk.valid_utf8) scan_chunk(text, text_end, chunk);
  });
  bool valid =
      std::all_of(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.valid_utf8; });
  if (!valid) {
    std::string_view rest(text + text_begin, text_end - text_begin);
    Encoding encoding = Encoding::Windows1252;
    if (rest.size() >= 2 && rest[0] == '\xFF' && rest[1] == '\xFE') encoding = Encoding::Utf16Le;
    if (rest.size() >= 2 && rest[0] == '\xFE' && rest[1] == '\xFF') encoding = Encoding::Utf16Be;
    TextBuffer utf8;
    std::optional<std::string> failure = decode_text_into(rest, encoding, [&](size_t size) {
      utf8 = TextBuffer(size);
      return utf8.data();
    });
    if (failure) return FileError::encoding(std::move(*failure));
    buffer = std::move(utf8);
    text = buffer.data();
    text_begin = 0;
    text_end = buffer.size();
    std::memset(text + text_end, 0, TextBuffer::kSlack);
    chunks = split_chunks(text, text_begin, text_end, options, threads);
    parallel_for(chunks.size(), threads,
                 [&](size_t i, unsigned) { scan_chunk(text, text_end, chunks[i]); });
  }

  // The true state at each chunk's start follows from the one before it.
  State state = kRecordStart;
  size_t records = 0;
  for (Chunk& chunk : chunks) {
    int h = state == kRecordStart ? 0 : 1;
    chunk.parse_from = chunk.first_record_start[h];
    chunk.records = chunk.record_count[h];
    chunk.first_record = records;
    records += chunk.records;
    state = chunk.end_state[h];
    loaded.lf_only = loaded.lf_only && !chunk.has_crlf;
  }

  // The last chunk that splits records reads freely into the buffer's slack.
  size_t read_limit = text_end + TextBuffer::kSlack;
  for (size_t i = chunks.size(); i-- > 0;) {
    chunks[i].read_limit = read_limit;
    if (chunks[i].records) read_limit = chunks[i].parse_from;
  }

  std::vector<BlockAllocator> allocators(std::min<size_t>(threads, chunks.size()));
  RowHandle header = nullptr;
  rows::RowHandles& rows = loaded.rows.handles();
  rows.resize(records ? records - 1 : 0);
  advise_small_pages(rows.data(), rows.size() * sizeof(RowHandle));
  parallel_for(chunks.size(), threads, [&](size_t i, unsigned worker) {
    parse_chunk(text, text_end, chunks[i], allocators[worker], header, rows);
  });
  size_t width = 1;
  for (const Chunk& chunk : chunks) {
    if (chunk.failed) return FileError{FileError::Kind::Csv, "a record is too large to load"};
    width = std::max(width, chunk.widest);
  }

  // Pad short records to the table's width (rare: only ragged files have any).
  auto chunk_rows = [&](const Chunk& chunk) {
    size_t first = chunk.first_record == 0 ? 0 : chunk.first_record - 1;
    size_t last =
        chunk.first_record + chunk.records == 0 ? 0 : chunk.first_record + chunk.records - 1;
    return std::pair{first, std::min(last, rows.size())};
  };
  std::vector<size_t> short_rows(chunks.size(), 0);
  parallel_for(chunks.size(), threads, [&](size_t i, unsigned) {
    auto [first, last] = chunk_rows(chunks[i]);
    for (size_t r = first; r < last; ++r) {
      if (rows::record_cell_count(rows[r]) < width) ++short_rows[i];
    }
  });
  // Padding costs width offsets per short row: one very wide record among many short
  // ones (a few hundred kilobytes of commas) would ask for terabytes. Refuse that up
  // front rather than let the allocations take the process down.
  size_t padded = 0;
  for (size_t count : short_rows) padded += count;
  const size_t record_bytes = rows::kRecordHeaderBytes + width * 4 + 8;
  const size_t header_bytes = width * (sizeof(std::string) + 8);
  const size_t limit = memory_limit(options);
  if (header_bytes > limit || (padded && padded > (limit - header_bytes) / record_bytes)) {
    return FileError::io(system_error_description(ENOMEM));
  }
  if (padded) {
    parallel_for(chunks.size(), threads, [&](size_t i, unsigned worker) {
      auto [first, last] = chunk_rows(chunks[i]);
      std::vector<uint32_t> ends;
      for (size_t r = first; r < last; ++r) {
        RowHandle row = rows[r];
        size_t count = rows::record_cell_count(row);
        if (count >= width) continue;
        ends.resize(count);
        for (size_t c = 0; c < count; ++c) ends[c] = rows::record_end(row, c);
        rows[r] = allocators[worker].write_record(row->data, ends.data(), count, width);
      }
    });
  }

  if (header) {
    size_t count = rows::record_cell_count(header);
    for (size_t c = 0; c < count; ++c) loaded.headers.emplace_back(rows::record_cell(header, c));
  }
  loaded.headers.resize(width);
  rows::RowArena& arena = loaded.rows.arena();
  for (auto& allocator : allocators) arena.allocator().absorb(std::move(allocator));
  buffer.set_size(text_end);
  arena.adopt(std::move(buffer));
  if (rows.empty()) {
    std::vector<std::string_view> empty(width);
    loaded.rows.push_back(loaded.rows.make_row(empty));
  }
  return loaded;
}

}  // namespace

LoadResult load_csv_bytes(std::string_view bytes, const ReaderOptions& options) {
  try {
    TextBuffer buffer(bytes.size());
    if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
    return parse_buffer(std::move(buffer), options);
  } catch (const std::bad_alloc&) {
    return FileError::io(system_error_description(ENOMEM));
  }
}

LoadResult load_csv_bytes(std::string_view bytes) { return load_csv_bytes(bytes, ReaderOptions{}); }

LoadResult load_csv_file(const std::string& path, const ReaderOptions& options) {
  // A file larger than the memory it needs fails to load; the open document stays.
  try {
    std::optional<FileError> error;
    TextBuffer buffer = read_file(path, options, error);
    if (error) return *error;
    return parse_buffer(std::move(buffer), options);
  } catch (const std::bad_alloc&) {
    return FileError::io(system_error_description(ENOMEM));
  }
}

LoadResult load_csv_file(const std::string& path) { return load_csv_file(path, ReaderOptions{}); }

}  // namespace rowlark::csvfile
