#include "csvfile/reader.h"

#include <fcntl.h>
#include <immintrin.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>

#include "csvfile/decode.h"
#include "rows/row_arena.h"
#include "util/file_version.h"
#include "util/parallel.h"

namespace rowlark::csvfile {

namespace {

using rows::BlockAllocator;
using rows::RowHandle;
using rows::TextBuffer;

constexpr size_t kNone = static_cast<size_t>(-1);
// Cell offsets are 32-bit: a longer record is refused.
constexpr size_t kMaxRecordBytes = 0xfffffff0u;

// What a load may take at most for its padded records: the machine's memory.
size_t memory_limit(const ReaderOptions& options) {
  if (options.memory_limit_bytes) return options.memory_limit_bytes;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return static_cast<size_t>(-1);
  return static_cast<size_t>(pages) * static_cast<size_t>(page_size);
}

// Text below this per thread is read on fewer threads: the default chunk, so a file
// of a megabyte or two is read and split on the calling thread alone.
constexpr size_t kMinBytesPerThread = size_t{1} << 20;

// The threads for a text of `bytes`: as many as asked for (tests do, to exercise the
// seams between chunks), else as many as the text is worth.
size_t resolve_threads(unsigned requested, size_t bytes) {
  if (requested) return requested;
  return util::worthwhile_threads(bytes, kMinBytesPerThread);
}

// The first block of each thread's records: small, so a small file takes no large
// mapping; later blocks double up to the usual size.
constexpr size_t kFirstRecordBlock = size_t{64} << 10;

// The quoting states of the record splitter.
enum State : uint8_t { kRecordStart, kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted };
constexpr int kStates = 5;
enum ByteClass : uint8_t { kOrdinary, kComma, kQuote, kLineEnd };

constexpr State kNext[kStates][4] = {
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

// A piece of the text, read, checked and followed through on its own while the pieces
// around it are still being read. It may begin and end anywhere, even inside a quoted
// field or a UTF-8 sequence: what crosses its ends is settled once all are known.
struct Chunk {
  size_t begin = 0;
  size_t end = 0;
  // The UTF-8 of its whole sequences: the `utf8_head` continuation bytes at its start
  // and the `utf8_tail` bytes of a sequence cut at its end are checked across the seams.
  bool valid_utf8 = true;
  uint8_t utf8_head = 0;
  uint8_t utf8_tail = 0;
  bool has_crlf = false;  // a CR LF pair inside it
  // Per state the splitter may be in at its start: the state at its end, where its
  // first record begins (kNone: none does), and how many records begin in it.
  State end_state[kStates] = {};
  size_t first_record_start[kStates] = {};
  size_t record_count[kStates] = {};
  // Filled in once the true starting state is known.
  size_t parse_from = kNone;
  // Where the next chunk that splits records begins: this chunk's thread reads no byte
  // from there on except those of its own last record.
  size_t read_limit = kNone;
  size_t records = 0;
  size_t first_record = 0;   // global index of its first record
  size_t widest = 0;         // the most cells of its records
  size_t narrowest = kNone;  // the fewest cells of its rows (the header left out)
  bool failed = false;
};

// A block scan of (the rest of) a chunk from one state.
struct SharedScan {
  State state;
  size_t records;             // record starts seen
  size_t first_record_start;  // set at the first record end when still kNone
  bool crlf;
};

// 64-bit masks of one 64-byte block: bit i is byte i.
struct BlockMasks {
  uint64_t quote, comma, cr, lf;
};

// Where the records of a chunk go: their index in the table is known from the counts.
struct RecordSink {
  BlockAllocator& allocator;
  RowHandle& header;
  rows::RowHandles& rows;
  const char* text;
  size_t index;     // the next record's index (0: the header)
  size_t expected;  // how many the scan counted
  size_t produced = 0;
  size_t widest = 0;
  size_t narrowest = kNone;
  bool failed = false;

  bool take(size_t start, const std::vector<uint32_t>& ends) {
    if (ends.size() > rows::kMaxRecordCells || produced == expected) {
      failed = true;
      return false;
    }
    RowHandle record = allocator.write_record(text + start, ends.data(), ends.size(), ends.size());
    if (index == 0) {
      header = record;
    } else {
      rows[index - 1] = record;
      narrowest = std::min(narrowest, ends.size());
    }
    ++index;
    ++produced;
    widest = std::max(widest, ends.size());
    return true;
  }
};

// Moves `length` bytes to the write position when they are not there already.
inline void place(char* text, size_t& write, size_t from, size_t length) {
  if (write != from && length) std::memmove(text + write, text + from, length);
  write += length;
}

inline bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// How many continuation bytes (at most 3) [begin, end) starts with.
inline size_t utf8_continuation_run(const char* text, size_t begin, size_t end) {
  size_t run = 0;
  while (run < 3 && begin + run < end && is_continuation(text[begin + run])) ++run;
  return run;
}

// How many bytes at the end of [begin, end) are a UTF-8 sequence cut short there.
inline size_t utf8_cut_tail(const char* text, size_t begin, size_t end) {
  for (size_t back = 1; back <= 3 && back <= end - begin; ++back) {
    const auto byte = static_cast<unsigned char>(text[end - back]);
    if (byte < 0x80) return 0;
    if (byte >= 0xC0) {
      const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      return length > back ? back : 0;
    }
  }
  return 0;
}

// Bit i set when an odd number of bits 0..i are set.
inline uint64_t prefix_xor_by_shifts(uint64_t bits) {
  bits ^= bits << 1;
  bits ^= bits << 2;
  bits ^= bits << 4;
  bits ^= bits << 8;
  bits ^= bits << 16;
  bits ^= bits << 32;
  return bits;
}

}  // namespace

// ---- The inner loops for any x86-64: SSE2 only. ----
namespace {
namespace baseline {

// One SSE2 register of text, compared byte by byte.
class Lanes {
 public:
  static constexpr size_t kBytes = 16;

  Lanes() = default;
  static Lanes load(const char* p) {
    return Lanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  // All ones in the bytes that are `c`, zero in the others.
  Lanes eq(char c) const { return Lanes(_mm_cmpeq_epi8(bytes_, _mm_set1_epi8(c))); }
  Lanes operator|(Lanes other) const { return Lanes(_mm_or_si128(bytes_, other.bytes_)); }
  // Bit i set where byte i has its top bit.
  uint32_t mask() const { return static_cast<uint16_t>(_mm_movemask_epi8(bytes_)); }

 private:
  explicit Lanes(__m128i bytes) : bytes_(bytes) {}
  __m128i bytes_;
};

// Without the processor's instruction the compiler would call a library routine.
inline size_t popcount(uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555u;
  bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
  bits = (bits + (bits >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<size_t>((bits * 0x0101010101010101u) >> 56);
}

inline uint64_t prefix_xor(uint64_t bits) { return prefix_xor_by_shifts(bits); }

inline bool valid_utf8(const char* p, size_t n) { return is_valid_utf8({p, n}); }

// Collects the blocks it is given and checks them in one go at the end.
struct Utf8Stream {
  const char* first = nullptr;
  void add64(const char* p) {
    if (!first) first = p;
  }
  bool finish(const char* p, size_t n) {
    const char* from = first ? first : p;
    return valid_utf8(from, static_cast<size_t>(p + n - from));
  }
};

#include "csvfile/split_kernels.h"

}  // namespace baseline
}  // namespace

// ---- The same loops for processors with AVX2 (and BMI, POPCNT, PCLMUL). ----
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,popcnt,pclmul"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt,pclmul")
#endif
namespace {
namespace avx2 {

// One AVX2 register of text, compared byte by byte.
class Lanes {
 public:
  static constexpr size_t kBytes = 32;

  Lanes() = default;
  static Lanes load(const char* p) {
    return Lanes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  // All ones in the bytes that are `c`, zero in the others.
  Lanes eq(char c) const { return Lanes(_mm256_cmpeq_epi8(bytes_, _mm256_set1_epi8(c))); }
  Lanes operator|(Lanes other) const { return Lanes(_mm256_or_si256(bytes_, other.bytes_)); }
  // Bit i set where byte i has its top bit.
  uint32_t mask() const { return static_cast<uint32_t>(_mm256_movemask_epi8(bytes_)); }

 private:
  explicit Lanes(__m256i bytes) : bytes_(bytes) {}
  __m256i bytes_;
};

inline size_t popcount(uint64_t bits) { return static_cast<size_t>(_mm_popcnt_u64(bits)); }

inline uint64_t prefix_xor(uint64_t bits) {
  const __m128i product =
      _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(bits)), _mm_set1_epi8(-1), 0);
  return static_cast<uint64_t>(_mm_cvtsi128_si64(product));
}

// UTF-8 validation 32 bytes at a time by the lookup method of Keiser and Lemire
// ("Validating UTF-8 In Less Than One Instruction Per Byte", 2021): three tables, looked
// up by the high and the low nibble of the byte before and by the high nibble of each
// byte, hold for each nibble the errors a pair of bytes with it may show; a bit set in
// all three lookups is an error of that pair. Whether a byte must be a third or fourth
// byte of its sequence is checked apart (two continuation bytes in a row are right
// exactly there).
constexpr uint8_t kTooShort = 1 << 0;      // a lead byte not followed by a continuation
constexpr uint8_t kTooLong = 1 << 1;       // a continuation after an ASCII byte
constexpr uint8_t kOverlong3 = 1 << 2;     // E0 80..9F
constexpr uint8_t kTooLarge = 1 << 3;      // F4 90..BF, F5..FF 90..BF
constexpr uint8_t kSurrogate = 1 << 4;     // ED A0..BF
constexpr uint8_t kOverlong2 = 1 << 5;     // C0..C1 80..BF
constexpr uint8_t kTooLarge1000 = 1 << 6;  // F5..FF 80..8F
constexpr uint8_t kOverlong4 = 1 << 6;     // F0 80..8F
constexpr uint8_t kTwoContinuations = 1 << 7;
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoContinuations;

inline __m256i table(const uint8_t (&entries)[16]) {
  const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries));
  return _mm256_broadcastsi128_si256(half);
}

struct Utf8Check {
  __m256i first_high, first_low, second_high;
  __m256i error = _mm256_setzero_si256();
  __m256i previous = _mm256_setzero_si256();
  __m256i previous_cut = _mm256_setzero_si256();

  Utf8Check() {
    // By the high nibble of the byte before.
    static constexpr uint8_t kFirstHigh[16] = {
        kTooLong,                // 0x: ASCII, which no continuation may follow
        kTooLong,                // 1x
        kTooLong,                // 2x
        kTooLong,                // 3x
        kTooLong,                // 4x
        kTooLong,                // 5x
        kTooLong,                // 6x
        kTooLong,                // 7x
        kTwoContinuations,       // 8x: a continuation; one more is right only as a third or
        kTwoContinuations,       // 9x   fourth byte
        kTwoContinuations,       // Ax
        kTwoContinuations,       // Bx
        kTooShort | kOverlong2,  // Cx: lead of two (C0, C1 overlong)
        kTooShort,               // Dx: lead of two
        kTooShort | kOverlong3 | kSurrogate,                 // Ex: lead of three
        kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,  // Fx: lead of four
    };
    // By the low nibble of the byte before: which of the leads of that high nibble.
    static constexpr uint8_t kAbove4 = kCarry | kTooLarge | kTooLarge1000;
    static constexpr uint8_t kFirstLow[16] = {
        kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // x0: C0, E0 and F0 may be overlong
        kCarry | kOverlong2,                            // x1: C1 is
        kCarry,                                         // x2
        kCarry,                                         // x3
        kCarry | kTooLarge,                             // x4: F4 90..BF is past U+10FFFF
        kAbove4,                                        // x5: F5..FF are past it whatever follows
        kAbove4,                                        // x6
        kAbove4,                                        // x7
        kAbove4,                                        // x8
        kAbove4,                                        // x9
        kAbove4,                                        // xA
        kAbove4,                                        // xB
        kAbove4,                                        // xC
        kAbove4 | kSurrogate,                           // xD: ED A0..BF is a surrogate
        kAbove4,                                        // xE
        kAbove4,                                        // xF
    };
    // By the high nibble of the byte itself.
    static constexpr uint8_t kContinuation = kTooLong | kOverlong2 | kTwoContinuations;
    static constexpr uint8_t kSecondHigh[16] = {
        kTooShort,  // 0x: ASCII, not the continuation a lead needs
        kTooShort,  // 1x
        kTooShort,  // 2x
        kTooShort,  // 3x
        kTooShort,  // 4x
        kTooShort,  // 5x
        kTooShort,  // 6x
        kTooShort,  // 7x
        kContinuation | kOverlong3 | kTooLarge1000 |
            kOverlong4,                          // 80..8F: overlong after E0, F0; large after F5..
        kContinuation | kOverlong3 | kTooLarge,  // 90..9F: overlong after E0; large after F4..
        kContinuation | kSurrogate | kTooLarge,  // A0..AF: a surrogate after ED; large after F4..
        kContinuation | kSurrogate | kTooLarge,  // B0..BF
        kTooShort,                               // Cx: a lead, not a continuation
        kTooShort,                               // Dx
        kTooShort,                               // Ex
        kTooShort,                               // Fx
    };
    first_high = table(kFirstHigh);
    first_low = table(kFirstLow);
    second_high = table(kSecondHigh);
  }

  void add(__m256i input) {
    if (_mm256_movemask_epi8(input) == 0) {
      // ASCII: only a sequence cut at the end of the block before is wrong.
      error = _mm256_or_si256(error, previous_cut);
      previous_cut = _mm256_setzero_si256();
      previous = input;
      return;
    }
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i joined = _mm256_permute2x128_si256(previous, input, 0x21);
    const __m256i before1 = _mm256_alignr_epi8(input, joined, 15);
    const __m256i before2 = _mm256_alignr_epi8(input, joined, 14);
    const __m256i before3 = _mm256_alignr_epi8(input, joined, 13);
    const __m256i pair = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(
                             first_high, _mm256_and_si256(_mm256_srli_epi16(before1, 4), nibble)),
                         _mm256_shuffle_epi8(first_low, _mm256_and_si256(before1, nibble))),
        _mm256_shuffle_epi8(second_high, _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble)));
    // Third bytes follow E0..FF two places back, fourth bytes F0..FF three places back.
    const __m256i third_or_fourth =
        _mm256_or_si256(_mm256_subs_epu8(before2, _mm256_set1_epi8(static_cast<char>(0xDF))),
                        _mm256_subs_epu8(before3, _mm256_set1_epi8(static_cast<char>(0xEF))));
    const __m256i must_continue =
        _mm256_andnot_si256(_mm256_cmpeq_epi8(third_or_fourth, _mm256_setzero_si256()),
                            _mm256_set1_epi8(static_cast<char>(0x80)));
    error = _mm256_or_si256(error, _mm256_xor_si256(pair, must_continue));
    // A lead byte in the last three places whose sequence the block does not finish.
    const __m256i most =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF),
                         static_cast<char>(0xDF), static_cast<char>(0xBF));
    previous_cut = _mm256_subs_epu8(input, most);
    previous = input;
  }
};

// Checks a text given 64 bytes at a time, then the rest.
struct Utf8Stream {
  Utf8Check check;
  void add64(const char* p) {
    check.add(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    check.add(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
  }
  bool finish(const char* p, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
      check.add(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    }
    if (i < n) {
      // The rest, padded with ASCII zeros: a sequence cut at the end shows as too short.
      alignas(32) char last[32] = {};
      std::memcpy(last, p + i, n - i);
      check.add(_mm256_load_si256(reinterpret_cast<const __m256i*>(last)));
    }
    const __m256i error = _mm256_or_si256(check.error, check.previous_cut);
    return _mm256_testz_si256(error, error);
  }
};

inline bool valid_utf8(const char* p, size_t n) { return Utf8Stream().finish(p, n); }

#include "csvfile/split_kernels.h"

}  // namespace avx2
}  // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace {

// The loops the processor can run: chosen once.
struct Kernels {
  void (*check)(const char* text, Chunk& chunk, bool validate);
  void (*parse)(char* text, size_t text_end, Chunk& chunk, RecordSink& sink);
};

const Kernels& kernels(bool baseline_only) {
  static const Kernels portable{baseline::check_chunk, baseline::parse_chunk};
  static const Kernels wide{avx2::check_chunk, avx2::parse_chunk};
  static const bool has_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("pclmul");
  }();
  return has_avx2 && !baseline_only ? wide : portable;
}

// Chunks of `chunk_bytes` (at least 4, so that a UTF-8 sequence crosses at most one
// seam) over [begin, end); always at least one.
std::vector<Chunk> make_chunks(size_t begin, size_t end, size_t chunk_bytes) {
  const size_t step = std::max<size_t>(4, chunk_bytes);
  std::vector<Chunk> chunks;
  chunks.reserve((end - begin) / step + 1);
  size_t start = begin;
  do {
    Chunk chunk;
    chunk.begin = start;
    chunk.end = end - start > step ? start + step : end;
    chunks.push_back(chunk);
    start = chunk.end;
  } while (start < end);
  return chunks;
}

// Whether the whole text is UTF-8: every chunk's own sequences were, and so is each
// sequence that a seam between two chunks cuts.
bool chunks_are_utf8(const char* text, const std::vector<Chunk>& chunks) {
  std::string_view cut;  // the sequence the chunk before left open
  for (const Chunk& chunk : chunks) {
    if (!chunk.valid_utf8) return false;
    std::string seam(cut);
    seam.append(text + chunk.begin, chunk.utf8_head);
    if (!seam.empty() && !is_valid_utf8(seam)) return false;
    cut = {text + chunk.end - chunk.utf8_tail, chunk.utf8_tail};
  }
  return cut.empty();
}

// A CR LF pair across a seam, which neither chunk sees alone.
bool crlf_across_seams(const char* text, const std::vector<Chunk>& chunks) {
  for (size_t i = 0; i + 1 < chunks.size(); ++i) {
    const size_t seam = chunks[i].end;
    if (seam > chunks[i].begin && text[seam - 1] == '\r' && text[seam] == '\n') return true;
  }
  return false;
}

// A text and its chunks, checked and followed through: what parsing starts from.
struct CheckedText {
  TextBuffer buffer;
  std::vector<Chunk> chunks;
  bool had_bom = false;
};

// Marks a leading UTF-8 byte-order mark, which the first chunk then leaves out.
void skip_bom(const char* text, size_t size, CheckedText& checked) {
  if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
    checked.had_bom = true;
    checked.chunks.front().begin = 3;
  }
}

// Zeroes the slack past the text's end, which the vector scans read, so that it
// matches nothing.
void clear_slack(TextBuffer& buffer) {
  std::memset(buffer.data() + buffer.size(), 0, TextBuffer::kSlack);
}

// A text on its way to a table: its buffer and chunks, and how the work is split.
struct TextParse {
  TextBuffer buffer;
  std::vector<Chunk> chunks;
  const Kernels& loops;
  size_t threads;
  std::vector<BlockAllocator> allocators;  // one a thread, once records are split

  char* text() { return buffer.data(); }
  size_t text_end() const { return buffer.size(); }
};

// The first step: a text that is not UTF-8 is decoded (as UTF-16 when it begins with
// one of its byte-order marks, else as Windows-1252) into a buffer of its own, split and
// checked anew. Fails with the decoder's description.
Result<> decode_unless_utf8(TextParse& parse, size_t chunk_bytes) {
  if (chunks_are_utf8(parse.text(), parse.chunks)) return {};
  const size_t text_begin = parse.chunks.front().begin;
  std::string_view rest(parse.text() + text_begin, parse.text_end() - text_begin);
  Encoding encoding = Encoding::Windows1252;
  if (rest.size() >= 2 && rest[0] == '\xFF' && rest[1] == '\xFE') encoding = Encoding::Utf16Le;
  if (rest.size() >= 2 && rest[0] == '\xFE' && rest[1] == '\xFF') encoding = Encoding::Utf16Be;
  TextBuffer utf8;
  const Result<> decoded = decode_text_into(rest, encoding, [&](size_t size) {
    utf8 = TextBuffer(size);
    return utf8.data();
  });
  if (!decoded) return decoded.error();
  parse.buffer = std::move(utf8);
  clear_slack(parse.buffer);
  parse.chunks = make_chunks(0, parse.text_end(), chunk_bytes);
  char* text = parse.text();
  util::run_indices(parse.chunks.size(), parse.threads,
                    [&](size_t i, size_t) { parse.loops.check(text, parse.chunks[i], false); });
  return {};
}

// Whether the text holds no CR LF pair, inside a chunk or across a seam.
bool text_is_lf_only(const char* text, const std::vector<Chunk>& chunks) {
  for (const Chunk& chunk : chunks) {
    if (chunk.has_crlf) return false;
  }
  return !crlf_across_seams(text, chunks);
}

// The second step: each chunk's true starting state follows from the chunk before it,
// and with it where its records begin, how many there are, the index of its first one,
// and how far its thread may read. Returns the number of records, the header's among
// them.
size_t settle_chunks(TextParse& parse) {
  State state = kRecordStart;
  size_t records = 0;
  for (Chunk& chunk : parse.chunks) {
    chunk.parse_from = chunk.first_record_start[state];
    chunk.records = chunk.record_count[state];
    chunk.first_record = records;
    records += chunk.records;
    state = chunk.end_state[state];
  }
  // The last chunk that splits records reads freely into the buffer's slack.
  size_t read_limit = parse.text_end() + TextBuffer::kSlack;
  for (size_t i = parse.chunks.size(); i-- > 0;) {
    parse.chunks[i].read_limit = read_limit;
    if (parse.chunks[i].records) read_limit = parse.chunks[i].parse_from;
  }
  return records;
}

// What splitting the records found: the header record and the most cells of any.
struct SplitRecords {
  RowHandle header = nullptr;
  size_t width = 1;
  size_t narrowest = kNone;  // the fewest cells of a row
};

// The third step: every chunk's records split on the threads, each into its row of
// `rows` (already as long as the records less the header). Fails when a record is too
// large to keep.
Result<> split_records(TextParse& parse, rows::RowHandles& rows, SplitRecords& split) {
  parse.allocators.reserve(std::min(parse.threads, parse.chunks.size()));
  while (parse.allocators.size() < parse.allocators.capacity()) {
    parse.allocators.emplace_back(kFirstRecordBlock);
  }
  char* text = parse.text();
  const size_t text_end = parse.text_end();
  util::run_indices(parse.chunks.size(), parse.threads, [&](size_t i, size_t worker) {
    Chunk& chunk = parse.chunks[i];
    RecordSink sink{parse.allocators[worker], split.header, rows, text,
                    chunk.first_record,       chunk.records};
    parse.loops.parse(text, text_end, chunk, sink);
  });
  for (const Chunk& chunk : parse.chunks) {
    if (chunk.failed) return FileError::csv("a record is too large to load");
    split.width = std::max(split.width, chunk.widest);
    split.narrowest = std::min(split.narrowest, chunk.narrowest);
  }
  return {};
}

// The fourth step: records shorter than the table's `width` are padded to it (rare:
// only ragged files have any). Padding costs width offsets per short row: one very wide
// record among many short ones (a few hundred kilobytes of commas) would ask for
// terabytes, so that is refused up front ("Cannot allocate memory") rather than let the
// allocations take the process down, as is a table too wide for its headers to fit.
Result<> pad_short_rows(TextParse& parse, rows::RowHandles& rows, size_t width, size_t narrowest,
                        const ReaderOptions& options) {
  auto chunk_rows = [&](const Chunk& chunk) {
    size_t first = chunk.first_record == 0 ? 0 : chunk.first_record - 1;
    size_t last =
        chunk.first_record + chunk.records == 0 ? 0 : chunk.first_record + chunk.records - 1;
    return std::pair{first, std::min(last, rows.size())};
  };
  std::vector<size_t> short_rows(parse.chunks.size(), 0);
  if (narrowest < width) {
    util::run_indices(parse.chunks.size(), parse.threads, [&](size_t i, size_t) {
      auto [first, last] = chunk_rows(parse.chunks[i]);
      for (size_t r = first; r < last; ++r) {
        if (rows::record_cell_count(rows[r]) < width) ++short_rows[i];
      }
    });
  }
  size_t padded = 0;
  for (size_t count : short_rows) padded += count;
  const size_t record_bytes = rows::kRecordHeaderBytes + width * 4 + 8;
  const size_t header_bytes = width * (sizeof(std::string) + 8);
  const size_t limit = memory_limit(options);
  if (header_bytes > limit || (padded && padded > (limit - header_bytes) / record_bytes)) {
    return FileError::system(ENOMEM);
  }
  if (!padded) return {};
  util::run_indices(parse.chunks.size(), parse.threads, [&](size_t i, size_t worker) {
    auto [first, last] = chunk_rows(parse.chunks[i]);
    std::vector<uint32_t> ends;
    for (size_t r = first; r < last; ++r) {
      RowHandle row = rows[r];
      size_t count = rows::record_cell_count(row);
      if (count >= width) continue;
      ends.resize(count);
      for (size_t c = 0; c < count; ++c) ends[c] = rows::record_end(row, c);
      rows[r] = parse.allocators[worker].write_record(row->data, ends.data(), count, width);
    }
  });
  return {};
}

// The last step: the header record's cells become the headers (empty ones past its
// end, up to the table's width), and the table takes over the text and the records.
void take_headers_and_text(TextParse& parse, const SplitRecords& split, LoadedCsv& loaded) {
  if (split.header) {
    size_t count = rows::record_cell_count(split.header);
    for (size_t c = 0; c < count; ++c) {
      loaded.headers.emplace_back(rows::record_cell(split.header, c));
    }
  }
  loaded.headers.resize(split.width);
  rows::RowArena& arena = loaded.rows.arena();
  for (auto& allocator : parse.allocators) arena.allocator().absorb(std::move(allocator));
  arena.adopt(std::move(parse.buffer));
  if (loaded.rows.handles().empty()) {
    std::vector<std::string_view> empty(split.width);
    loaded.rows.push_back(loaded.rows.make_row(empty));
  }
}

// Makes a checked text a table: decodes it if it is not UTF-8, settles the chunks'
// states, splits the records, pads short rows, and takes the headers.
LoadResult parse_text(CheckedText checked, const ReaderOptions& options) {
  const size_t threads = resolve_threads(options.threads, checked.buffer.size());
  TextParse parse{std::move(checked.buffer),
                  std::move(checked.chunks),
                  kernels(options.baseline_instructions),
                  threads,
                  {}};
  clear_slack(parse.buffer);
  if (Result<> decoded = decode_unless_utf8(parse, options.chunk_bytes); !decoded) {
    return decoded.error();
  }
  LoadedCsv loaded;
  loaded.had_bom = checked.had_bom;
  loaded.lf_only = text_is_lf_only(parse.text(), parse.chunks);
  const size_t records = settle_chunks(parse);
  rows::RowHandles& rows = loaded.rows.handles();
  rows.resize(records ? records - 1 : 0);
  SplitRecords split;
  if (Result<> done = split_records(parse, rows, split); !done) return done.error();
  if (options.max_columns && split.width > options.max_columns) {
    return FileError::too_wide(split.width, options.max_columns);
  }
  if (Result<> done = pad_short_rows(parse, rows, split.width, split.narrowest, options); !done) {
    return done.error();
  }
  take_headers_and_text(parse, split, loaded);
  return loaded;
}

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

// One reading of the file, checked chunk by chunk as it comes in (so that the page
// faults of the fresh buffer on some threads overlap the checking on others), and
// whether it holds all the bytes the file had when it was opened.
struct FileRead {
  CheckedText checked;
  bool complete = true;
};

// The text of the version of a file that was read, checked, and the file's status then.
struct FileText {
  CheckedText checked;
  struct stat status;
};

// Reads `size` bytes from a regular file.
Result<FileRead> read_regular_file(int fd, size_t size, const ReaderOptions& options) {
  const Kernels& loops = kernels(options.baseline_instructions);
  FileRead read;
  CheckedText& checked = read.checked;
  checked.buffer = TextBuffer(size);
  checked.chunks = make_chunks(0, size, options.chunk_bytes);
  char* text = checked.buffer.data();
  std::atomic<int> failure{0};
  std::atomic<bool> short_read{false};
  const size_t threads = resolve_threads(options.threads, size);
  util::run_indices(checked.chunks.size(), threads, [&](size_t i, size_t) {
    Chunk& chunk = checked.chunks[i];
    for (size_t done = chunk.begin; done < chunk.end;) {
      ssize_t got = ::pread(fd, text + done, chunk.end - done, static_cast<off_t>(done));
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
    if (i == 0) skip_bom(text, chunk.end, checked);
    loops.check(text, chunk, true);
  });
  if (failure) return FileError::system(failure);
  read.complete = !short_read;
  return read;
}

// Checks a whole text already in memory.
CheckedText check_text(TextBuffer buffer, const ReaderOptions& options) {
  const Kernels& loops = kernels(options.baseline_instructions);
  CheckedText checked;
  checked.buffer = std::move(buffer);
  checked.chunks = make_chunks(0, checked.buffer.size(), options.chunk_bytes);
  char* text = checked.buffer.data();
  skip_bom(text, checked.buffer.size(), checked);
  util::run_indices(checked.chunks.size(), resolve_threads(options.threads, checked.buffer.size()),
                    [&](size_t i, size_t) { loops.check(text, checked.chunks[i], true); });
  return checked;
}

// Reads a file that reports no size (the kernel's own files) until its end.
Result<FileRead> read_until_end(int fd, const ReaderOptions& options) {
  std::string content;
  char block[1 << 16];
  while (true) {
    ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FileError::system(errno);
    if (got == 0) break;
    content.append(block, static_cast<size_t>(got));
  }
  TextBuffer buffer(content.size());
  if (!content.empty()) std::memcpy(buffer.data(), content.data(), content.size());
  return FileRead{check_text(std::move(buffer), options), true};
}

// One version of the file at `path`, read and checked. Only a regular file is read: a
// pipe with no writer would block the caller for good, and a device such as /dev/zero
// never ends. The file is opened without blocking, so a pipe is refused at once. When
// the file changes while it is read (another version, size or time of change
// afterwards, or fewer bytes than it held), it is read once more; a second change is
// an error.
Result<FileText> read_file(const std::string& path, const ReaderOptions& options) {
  for (int attempt = 0;; ++attempt) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) return FileError::system(errno);
    struct stat info {};
    if (fstat(file.fd, &info) != 0) return FileError::system(errno);
    if (S_ISDIR(info.st_mode)) return FileError::system(EISDIR);
    if (!S_ISREG(info.st_mode)) return FileError::io(kNotARegularFile);
    // Plain blocking reads from here on: some file systems honour the flag on files too.
    fcntl(file.fd, F_SETFL, fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
    const util::FileVersion before = util::file_version_of(info);
    const size_t size = static_cast<size_t>(info.st_size);
    // Refused up front: reading it would only fill the memory before failing.
    if (size > memory_capacity()) return FileError::system(ENOMEM);
    Result<FileRead> read =
        size > 0 ? read_regular_file(file.fd, size, options) : read_until_end(file.fd, options);
    if (!read) return read.error();
    if (options.after_read) options.after_read(attempt);
    struct stat now {};
    struct stat named {};
    const bool unchanged =
        read->complete && fstat(file.fd, &now) == 0 && util::file_version_of(now) == before &&
        ::stat(path.c_str(), &named) == 0 && util::file_version_of(named) == before;
    if (unchanged) return FileText{std::move(read->checked), info};
    if (attempt == 1) return FileError::io("The file changed while it was read");
  }
}

}  // namespace

LoadResult load_csv_bytes(std::string_view bytes, const ReaderOptions& options) {
  try {
    TextBuffer buffer(bytes.size());
    if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
    return parse_text(check_text(std::move(buffer), options), options);
  } catch (const std::bad_alloc&) {
    return FileError::system(ENOMEM);
  }
}

LoadResult load_csv_bytes(std::string_view bytes) { return load_csv_bytes(bytes, ReaderOptions{}); }

LoadResult load_csv_file(const std::string& path, const ReaderOptions& options) {
  // A file larger than the memory it needs fails to load; the open document stays.
  try {
    Result<FileText> read = read_file(path, options);
    if (!read) return read.error();
    LoadResult result = parse_text(std::move(read->checked), options);
    if (result) result->status = read->status;
    return result;
  } catch (const std::bad_alloc&) {
    return FileError::system(ENOMEM);
  }
}

LoadResult load_csv_file(const std::string& path) { return load_csv_file(path, ReaderOptions{}); }

}  // namespace rowlark::csvfile
