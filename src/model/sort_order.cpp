#include "model/sort_order.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "rows/prefetch.h"
#include "text/decimal.h"
#include "text/text.h"
#include "text/unicode.h"
#include "util/parallel.h"

namespace rowlark::model {

std::optional<double> read_number(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (text::ascii_equal_ignore_case(body, "inf") ||
      text::ascii_equal_ignore_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (text::ascii_equal_ignore_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  return text::read_decimal(text);
}

bool column_is_numeric(const rows::RowStore& rows, size_t col) {
  for (size_t row = 0; row < rows.size(); ++row) {
    const std::string_view trimmed = text::trim_white_space(rows.cell(row, col));
    if (!trimmed.empty() && !read_number(trimmed)) return false;
  }
  return true;
}

namespace {

// Where a row's cell goes: among the ordered cells, among the non-empty cells of a
// numeric column that have no value, or among the empty cells.
enum class Rank : uint8_t { kOrdered, kUnordered, kEmpty };

struct Ranked {
  Rank rank;
  double value;  // numeric mode, kOrdered
};

Ranked rank_cell(std::string_view cell, bool numeric) {
  if (text::is_blank(cell)) return {Rank::kEmpty, 0};
  if (!numeric) return {Rank::kOrdered, 0};
  const std::optional<double> value = read_number(cell);
  if (!value || std::isnan(*value)) return {Rank::kUnordered, 0};
  return {Rank::kOrdered, *value};
}

}  // namespace

bool compare_rows(const rows::RowStore& rows, size_t col, bool numeric, bool ascending, size_t a,
                  size_t b) {
  const std::string_view cell_a = rows.cell(a, col);
  const std::string_view cell_b = rows.cell(b, col);
  const Ranked rank_a = rank_cell(cell_a, numeric);
  const Ranked rank_b = rank_cell(cell_b, numeric);
  if (rank_a.rank != rank_b.rank) return rank_a.rank < rank_b.rank;
  if (rank_a.rank != Rank::kOrdered) return false;
  if (numeric) return ascending ? rank_a.value < rank_b.value : rank_b.value < rank_a.value;
  const std::string lower_a = text::lower_case(cell_a);
  const std::string lower_b = text::lower_case(cell_b);
  return ascending ? lower_a < lower_b : lower_b < lower_a;
}

namespace {

// The sort itself. Every ordered row becomes an entry with a key: for numbers an
// order-preserving 64-bit form of the value, for texts the next 16 bytes of the
// lower-case form (big-endian, so that integer order is byte order). Entries are sorted
// by key with a stable radix sort; runs of texts whose 16 bytes agree are sorted again by
// their next 16 bytes, and so on. Descending inverts the keys, so equal cells keep their
// stored order. Fresh memory costs about as much to fault in as to sort, so entries stay
// small and ASCII cells are read where they are stored.

constexpr uint8_t kFull = 1;     // the key holds 16 bytes, so the text may go on
constexpr uint8_t kLowered = 2;  // the text is a lower-case copy (the cell is not ASCII)
constexpr size_t kKeyBytes = 16;

// `take` (at most 8) bytes from `data` with ASCII capitals folded, as a big-endian number
// padded with zero bytes. Lower-case copies hold no capitals, so folding them is harmless.
uint64_t folded_prefix(const char* data, size_t take) {
  uint64_t bytes = 0;
  std::memcpy(&bytes, data, take);
  if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap64(bytes);
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  // Per byte, without carries between bytes: the high bit marks A..Z among ASCII bytes.
  const uint64_t low = bytes & (0x7f * kOnes);
  const uint64_t from_a = low + (0x80 - 'A') * kOnes;
  const uint64_t past_z = low + (0x80 - 'Z' - 1) * kOnes;
  const uint64_t capitals = from_a & ~past_z & ~bytes & (0x80 * kOnes);
  return bytes | (capitals >> 2);
}

// What the sort asks of an entry, the same for both kinds: kDigits radix digits of its key
// (`digit`, the lowest first), the 16 bits of the key `shift` bits below its top
// (`bits_at`; `group` is the top 16), the key's order (`before`), and `sort_further`,
// which takes a sorted range whose equal keys may still need their texts compared.

template <typename Index>
struct NumberEntry {
  uint64_t key;
  Index row;

  static constexpr size_t kDigits = 8;
  size_t digit(size_t d) const { return (key >> (8 * d)) & 0xff; }
  size_t bits_at(size_t shift) const { return static_cast<size_t>((key << shift) >> 48); }
  size_t group() const { return bits_at(0); }
  bool before(const NumberEntry& other) const { return key < other.key; }

  // A number's key is its whole value: equal keys are equal numbers.
  template <typename Texts, typename Queue>
  static void sort_further(std::span<NumberEntry>, const Texts*, size_t, bool, Queue&&) {}
};

template <typename Index>
struct TextEntry {
  uint64_t high, low;  // bytes 0..7 and 8..15 of the key
  Index row;
  uint8_t tail;   // how many bytes the key holds (inverted when descending)
  uint8_t flags;  // kFull, kLowered

  // The tail, then the key's bytes from the lowest up.
  static constexpr size_t kDigits = 17;
  size_t digit(size_t d) const {
    if (d == 0) return tail;
    return d <= 8 ? (low >> (8 * (d - 1))) & 0xff : (high >> (8 * (d - 9))) & 0xff;
  }
  size_t bits_at(size_t shift) const { return static_cast<size_t>((high << shift) >> 48); }
  size_t group() const { return bits_at(0); }
  bool before(const TextEntry& other) const {
    if (high != other.high) return high < other.high;
    if (low != other.low) return low < other.low;
    return tail < other.tail;
  }
  bool same_key(const TextEntry& other) const {
    return high == other.high && low == other.low && tail == other.tail;
  }

  // The key: up to 16 bytes of `text` from `offset` on.
  void set_key(std::string_view text, size_t offset, bool ascending) {
    const size_t take = std::min(text.size() - offset, kKeyBytes);
    const char* data = text.data() + offset;
    const uint64_t first = folded_prefix(data, std::min<size_t>(take, 8));
    const uint64_t second = take > 8 ? folded_prefix(data + 8, take - 8) : 0;
    high = ascending ? first : ~first;
    low = ascending ? second : ~second;
    tail = static_cast<uint8_t>(ascending ? take : kKeyBytes - take);
    flags = static_cast<uint8_t>((flags & kLowered) | (take == kKeyBytes ? kFull : 0));
  }

  // In `range`, sorted by keys taken at `offset`: every run of equal keys that hold 16
  // bytes is keyed by the next 16 bytes of its texts (`texts->text(entry)`) and handed to
  // queue(begin, end, next offset) to be sorted again.
  template <typename Texts, typename Queue>
  static void sort_further(std::span<TextEntry> range, const Texts* texts, size_t offset,
                           bool ascending, Queue&& queue) {
    for (size_t i = 0; i < range.size();) {
      size_t j = i + 1;
      while (j < range.size() && range[j].same_key(range[i])) ++j;
      if ((range[i].flags & kFull) && j - i > 1) {
        const size_t next = offset + kKeyBytes;
        for (size_t k = i; k < j; ++k) range[k].set_key(texts->text(range[k]), next, ascending);
        queue(i, j, next);
      }
      i = j;
    }
  }
};

uint64_t number_key(double value, bool ascending) {
  if (value == 0) value = 0;  // -0 and 0 are equal
  const auto bits = std::bit_cast<uint64_t>(value);
  constexpr uint64_t kSign = uint64_t{1} << 63;
  const uint64_t key = (bits & kSign) ? ~bits : bits | kSign;
  return ascending ? key : ~key;
}

// One piece of the key pass over rows [begin, end): the number of its entries (stored
// from position `begin` of the shared entry array on), and its rows without a value and
// its empty rows, in stored order.
template <typename Index>
struct KeyedPiece {
  size_t begin = 0;
  size_t count = 0;
  std::vector<Index> unordered;
  std::vector<Index> empty;
  std::string lower;  // lower-case copies of the piece's cells that are not ASCII
};

// Where the lower-case copy of a row's cell is (only for cells that are not ASCII).
struct LoweredText {
  uint32_t piece;
  uint32_t size;  // a cell's copy is far below 4 GiB
  size_t offset;
};

// The text that an entry sorts by: its cell, or the cell's lower-case copy.
template <typename Index>
class TextColumn {
 public:
  // The copies are those the key pass made: `slots` gives a row's entry in `lowered`,
  // which says where in `pieces` its copy is. All must outlive this.
  TextColumn(const rows::RowStore& rows, size_t col, const std::vector<KeyedPiece<Index>>& pieces,
             const std::vector<LoweredText>& lowered, const std::vector<Index>& slots)
      : rows_(rows), col_(col), pieces_(pieces), lowered_(lowered), slots_(slots) {}

  std::string_view text(const TextEntry<Index>& entry) const {
    if (!(entry.flags & kLowered)) return rows_.cell(entry.row, col_);
    const LoweredText& lowered = lowered_[slots_[entry.row]];
    return std::string_view(pieces_[lowered.piece].lower).substr(lowered.offset, lowered.size);
  }

 private:
  const rows::RowStore& rows_;
  size_t col_;
  const std::vector<KeyedPiece<Index>>& pieces_;
  const std::vector<LoweredText>& lowered_;
  const std::vector<Index>& slots_;
};

// Sorts ranges of entries stably by key, and texts further where their keys agree.
template <typename Entry, typename Index>
class EntrySorter {
 public:
  // `texts` is null for numbers.
  EntrySorter(const TextColumn<Index>* texts, bool ascending)
      : texts_(texts), ascending_(ascending) {}

  // Sorts `data` (keys set for offset 0); `scratch` is as long as `data`.
  void sort(std::span<Entry> data, std::span<Entry> scratch) const {
    struct Work {
      size_t begin, end, offset;
    };
    std::vector<Work> work{{0, data.size(), 0}};
    while (!work.empty()) {
      const Work item = work.back();
      work.pop_back();
      auto range = data.subspan(item.begin, item.end - item.begin);
      if (range.size() < kSmall) {
        sort_small(range);
      } else {
        radix_sort(range, scratch.subspan(item.begin, range.size()));
      }
      Entry::sort_further(range, texts_, item.offset, ascending_,
                          [&](size_t begin, size_t end, size_t offset) {
                            work.push_back({item.begin + begin, item.begin + end, offset});
                          });
    }
  }

 private:
  static constexpr size_t kSmall = 32;

  // A stable sort by the same key as radix_sort, for ranges too short for its passes.
  static void sort_small(std::span<Entry> range) {
    std::stable_sort(range.begin(), range.end(),
                     [](const Entry& a, const Entry& b) { return a.before(b); });
  }

  // Least significant digit first; digits that every entry shares are skipped.
  static void radix_sort(std::span<Entry> range, std::span<Entry> scratch) {
    std::array<std::array<size_t, 256>, Entry::kDigits> counts{};
    for (const Entry& entry : range) {
      for (size_t d = 0; d < Entry::kDigits; ++d) ++counts[d][entry.digit(d)];
    }
    Entry* source = range.data();
    Entry* target = scratch.data();
    for (size_t d = 0; d < Entry::kDigits; ++d) {
      std::array<size_t, 256>& count = counts[d];
      if (std::find(count.begin(), count.end(), range.size()) != count.end()) continue;
      size_t position = 0;
      for (size_t& c : count) position += std::exchange(c, position);
      for (size_t i = 0; i < range.size(); ++i) target[count[source[i].digit(d)]++] = source[i];
      std::swap(source, target);
    }
    if (source != range.data()) std::copy(source, source + range.size(), range.data());
  }

  const TextColumn<Index>* texts_;
  bool ascending_;
};

constexpr size_t kMinPiece = size_t{1} << 16;
// The key passes ask for a row's record and then its cell ahead (rows that a sort has
// moved lie anywhere in memory).
void prefetch_cell(const rows::RowStore& rows, size_t row, size_t end, size_t col) {
  rows::prefetch_cell_ahead([&](size_t at) { return rows.handle(at); }, row, end, col);
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

template <typename Entry>
using EntryArray = std::unique_ptr<Entry[]>;

// Fills the pieces and `entries` with number keys; false when a cell makes the column
// text (the pieces are then left incomplete).
template <typename Index>
bool key_numbers(const rows::RowStore& rows, size_t col, bool ascending,
                 std::vector<KeyedPiece<Index>>& pieces, NumberEntry<Index>* entries) {
  std::atomic<bool> text{false};
  util::run_ranges({rows.size(), pieces.size()}, [&](size_t p, size_t begin, size_t end) {
    KeyedPiece<Index>& piece = pieces[p];
    piece.begin = begin;
    NumberEntry<Index>* out = entries + begin;
    for (size_t row = begin; row < end; ++row) {
      if ((row & 1023) == 0 && text.load(std::memory_order_relaxed)) return;
      prefetch_cell(rows, row, end, col);
      const std::string_view cell = rows.cell(row, col);
      const std::string_view trimmed = text::trim_white_space(cell);
      if (trimmed.empty()) {
        piece.empty.push_back(static_cast<Index>(row));
        continue;
      }
      const std::optional<double> value = read_number(trimmed);
      if (!value) {
        text.store(true, std::memory_order_relaxed);
        return;
      }
      // The comparison reads the cell as it stands: blanks around it leave no value.
      if (trimmed.size() != cell.size() || std::isnan(*value)) {
        piece.unordered.push_back(static_cast<Index>(row));
        continue;
      }
      *out++ = {number_key(*value, ascending), static_cast<Index>(row)};
    }
    piece.count = static_cast<size_t>(out - (entries + begin));
  });
  return !text.load();
}

// Fills the pieces and `entries` with text keys; the lower-case copies are listed in
// `lowered` (piece by piece, by ascending row) and `slots` gives each row's place there.
template <typename Index>
void key_texts(const rows::RowStore& rows, size_t col, bool ascending,
               std::vector<KeyedPiece<Index>>& pieces, TextEntry<Index>* entries,
               std::vector<LoweredText>& lowered, std::vector<Index>& slots) {
  std::vector<std::vector<std::pair<Index, LoweredText>>> found(pieces.size());
  util::run_ranges({rows.size(), pieces.size()}, [&](size_t p, size_t begin, size_t end) {
    KeyedPiece<Index>& piece = pieces[p];
    piece = {};
    piece.begin = begin;
    TextEntry<Index>* out = entries + begin;
    for (size_t row = begin; row < end; ++row) {
      prefetch_cell(rows, row, end, col);
      const std::string_view cell = rows.cell(row, col);
      if (text::is_blank(cell)) {
        piece.empty.push_back(static_cast<Index>(row));
        continue;
      }
      TextEntry<Index> entry{0, 0, static_cast<Index>(row), 0, 0};
      if (is_ascii(cell)) {
        entry.set_key(cell, 0, ascending);
      } else {
        const size_t offset = piece.lower.size();
        text::append_lower_case(cell, piece.lower);
        const size_t size = piece.lower.size() - offset;
        found[p].push_back({static_cast<Index>(row),
                            {static_cast<uint32_t>(p), static_cast<uint32_t>(size), offset}});
        entry.flags = kLowered;
        entry.set_key(std::string_view(piece.lower).substr(offset), 0, ascending);
      }
      *out++ = entry;
    }
    piece.count = static_cast<size_t>(out - (entries + begin));
  });
  size_t count = 0;
  for (const auto& piece_found : found) count += piece_found.size();
  if (count == 0) return;
  slots.resize(rows.size());
  lowered.reserve(count);
  for (const auto& piece_found : found) {
    for (const auto& [row, text] : piece_found) {
      slots[row] = static_cast<Index>(lowered.size());
      lowered.push_back(text);
    }
  }
}

// A queue of ranges to sort that the workers share; a range may add ranges of its own.
class WorkQueue {
 public:
  struct Range {
    size_t begin, size, depth;
  };
  void push(Range range) {
    std::lock_guard lock(mutex_);
    ranges_.push_back(range);
    ready_.notify_one();
  }
  // Runs work(range) for every range until none is queued or being worked on.
  template <typename Work>
  void drain(Work&& work) {
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [&] { return !ranges_.empty() || busy_ == 0; });
      if (ranges_.empty()) return;
      const Range range = ranges_.back();
      ranges_.pop_back();
      ++busy_;
      lock.unlock();
      try {
        work(range);
      } catch (...) {
        // The sort has failed: the others take no more work and stop waiting for this.
        lock.lock();
        --busy_;
        ranges_.clear();
        ready_.notify_all();
        throw;
      }
      lock.lock();
      if (--busy_ == 0 && ranges_.empty()) ready_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Range> ranges_;
  size_t busy_ = 0;
};

// Large tables are first split stably into groups by the key's top 16 bits on all cores;
// groups too large for one core are split again by the next 16 bits, and the groups are
// sorted on all cores.
constexpr size_t kGroups = size_t{1} << 16;

// Where the first split puts the pieces' entries: group by group in key order, and within
// a group piece by piece, each in its own order (so the split is stable).
struct FirstSplit {
  std::vector<std::vector<size_t>> next;  // by piece and group: where its next entry goes
  std::vector<size_t> group_begin;        // by group, then the end of the last
};

// Counts the entries of each piece in each group, the pieces on all cores.
template <typename Entry, typename Index>
FirstSplit count_groups(const std::vector<KeyedPiece<Index>>& pieces, const Entry* entries) {
  FirstSplit split{std::vector<std::vector<size_t>>(pieces.size(), std::vector<size_t>(kGroups)),
                   std::vector<size_t>(kGroups + 1)};
  util::run_ranges({pieces.size(), pieces.size()}, [&](size_t p, size_t, size_t) {
    const Entry* first = entries + pieces[p].begin;
    for (const Entry* e = first; e != first + pieces[p].count; ++e) ++split.next[p][e->group()];
  });
  size_t total = 0;
  for (size_t g = 0; g < kGroups; ++g) {
    split.group_begin[g] = total;
    for (auto& piece_counts : split.next) total += std::exchange(piece_counts[g], total);
  }
  split.group_begin[kGroups] = total;
  return split;
}

// Moves every piece's entries from `entries` to their places in `sorted`, the pieces on
// all cores.
template <typename Entry, typename Index>
void scatter_groups(const std::vector<KeyedPiece<Index>>& pieces, const Entry* entries,
                    Entry* sorted, FirstSplit& split) {
  util::run_ranges({pieces.size(), pieces.size()}, [&](size_t p, size_t, size_t) {
    std::vector<size_t>& next = split.next[p];
    const Entry* first = entries + pieces[p].begin;
    for (const Entry* e = first; e != first + pieces[p].count; ++e) sorted[next[e->group()]++] = *e;
  });
  split.next = {};
}

// Sorts every group of `sorted` on `threads` cores, splitting the large ones again first;
// `entries` is scratch as long as `sorted`.
template <typename Entry, typename Index>
void drain_groups(const std::vector<size_t>& group_begin, size_t threads, Entry* entries,
                  Entry* sorted, const EntrySorter<Entry, Index>& sorter) {
  WorkQueue queue;
  for (size_t g = 0; g < kGroups; ++g) {
    const size_t size = group_begin[g + 1] - group_begin[g];
    if (size > 1) queue.push({group_begin[g], size, 1});
  }
  const size_t large = std::max<size_t>(kMinPiece, group_begin[kGroups] / (2 * threads));
  auto work = [&](const WorkQueue::Range& range) {
    if (range.size <= large || range.depth > 2) {
      sorter.sort(std::span(sorted + range.begin, range.size),
                  std::span(entries + range.begin, range.size));
      return;
    }
    // The next 16 bits of the key; the group's earlier bits are all the same.
    const size_t shift = 16 * range.depth;
    std::vector<size_t> begin(kGroups + 1);
    for (size_t i = range.begin; i < range.begin + range.size; ++i) {
      ++begin[sorted[i].bits_at(shift) + 1];
    }
    for (size_t g = 0; g < kGroups; ++g) begin[g + 1] += begin[g];
    std::vector<size_t> next(begin.begin(), begin.end() - 1);
    Entry* target = entries + range.begin;
    for (size_t i = range.begin; i < range.begin + range.size; ++i) {
      target[next[sorted[i].bits_at(shift)]++] = sorted[i];
    }
    std::copy(target, target + range.size, sorted + range.begin);
    for (size_t g = 0; g < kGroups; ++g) {
      const size_t size = begin[g + 1] - begin[g];
      if (size > 1) queue.push({range.begin + begin[g], size, range.depth + 1});
    }
  };
  util::run_ranges({threads, threads}, [&](size_t, size_t, size_t) { queue.drain(work); });
}

// Sorts the pieces' entries into `sorted` (as long as all of them together), using
// `entries` as scratch.
template <typename Entry, typename Index>
void sort_entries(const std::vector<KeyedPiece<Index>>& pieces, Entry* entries, Entry* sorted,
                  const EntrySorter<Entry, Index>& sorter) {
  if (pieces.size() == 1) {
    const size_t count = pieces[0].count;
    std::copy(entries, entries + count, sorted);
    sorter.sort(std::span(sorted, count), std::span(entries, count));
    return;
  }
  FirstSplit split = count_groups(pieces, entries);
  scatter_groups(pieces, entries, sorted, split);
  drain_groups(split.group_begin, pieces.size(), entries, sorted, sorter);
}

// The sorted order from the pieces and the sorted entries.
template <typename Entry, typename Index>
std::vector<size_t> collect_order(size_t rows, const std::vector<KeyedPiece<Index>>& pieces,
                                  const Entry* sorted, size_t total) {
  std::vector<size_t> order;
  order.reserve(rows);
  for (size_t i = 0; i < total; ++i) order.push_back(sorted[i].row);
  for (const auto& piece : pieces) {
    order.insert(order.end(), piece.unordered.begin(), piece.unordered.end());
  }
  for (const auto& piece : pieces)
    order.insert(order.end(), piece.empty.begin(), piece.empty.end());
  return order;
}

template <typename Entry, typename Index>
std::vector<size_t> sort_keyed(size_t rows, const std::vector<KeyedPiece<Index>>& pieces,
                               EntryArray<Entry> entries, const EntrySorter<Entry, Index>& sorter) {
  size_t total = 0;
  for (const auto& piece : pieces) total += piece.count;
  EntryArray<Entry> sorted(new Entry[std::max<size_t>(total, 1)]);
  sort_entries(pieces, entries.get(), sorted.get(), sorter);
  entries.reset();
  return collect_order(rows, pieces, sorted.get(), total);
}

template <typename Index>
std::vector<size_t> sorted_order_with(const rows::RowStore& rows, size_t col, bool ascending) {
  const size_t n = rows.size();
  std::vector<KeyedPiece<Index>> pieces(util::worthwhile_threads(n, kMinPiece));
  {
    // Left uninitialised: the key pass writes them from all threads.
    EntryArray<NumberEntry<Index>> entries(new NumberEntry<Index>[n]);
    if (key_numbers(rows, col, ascending, pieces, entries.get())) {
      const EntrySorter<NumberEntry<Index>, Index> sorter(nullptr, ascending);
      return sort_keyed(n, pieces, std::move(entries), sorter);
    }
  }
  EntryArray<TextEntry<Index>> entries(new TextEntry<Index>[n]);
  std::vector<LoweredText> lowered;
  std::vector<Index> slots;
  key_texts(rows, col, ascending, pieces, entries.get(), lowered, slots);
  const TextColumn<Index> texts(rows, col, pieces, lowered, slots);
  const EntrySorter<TextEntry<Index>, Index> sorter(&texts, ascending);
  return sort_keyed(n, pieces, std::move(entries), sorter);
}

}  // namespace

std::vector<size_t> sorted_row_order(const rows::RowStore& rows, size_t col, bool ascending) {
  if (rows.size() <= std::numeric_limits<uint32_t>::max()) {
    return sorted_order_with<uint32_t>(rows, col, ascending);
  }
  return sorted_order_with<uint64_t>(rows, col, ascending);
}

}  // namespace rowlark::model
