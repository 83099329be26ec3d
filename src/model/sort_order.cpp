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
#include <utility>

#include "rows/memory_order.h"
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
// order-preserving 64-bit form of the value, for texts 11 bytes of the lower-case form
// (big-endian, so that integer order is byte order) after the 2 that make its group (so
// that an entry holds 13) and how long the text is.
// Memory is what bounds it: the table may take most of the machine, so the sort holds
// one array of entries and little else. The key pass runs twice, first counting how many
// keys fall in each group of the top 16 bits, then writing every entry straight to its
// group's place (so the split is stable). Groups are sorted with a small scratch array
// each: a range too large for that is split in place by its highest differing key byte,
// which loses the stored order among equal keys, so such a range is sorted by its row as
// the last key from then on. Runs of texts whose keys agree and go on are keyed by their
// next bytes and sorted again. Descending inverts the keys, so equal cells keep their
// stored order.

constexpr size_t kKeyBytes = 11;
// A text's first bytes, which its group holds instead of its entry.
constexpr size_t kGroupBytes = 2;

// `take` (at most 8) bytes from `data` with ASCII capitals folded, as a big-endian number
// padded with zero bytes. Lower-case forms hold no capitals, so folding them is harmless.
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
// (`digit`, the lowest first), the top 16 bits of the key (`group`), the key's order
// (`before`, `same_key`), the highest digit in which a range's keys differ, and whether
// the text goes on past its key (`goes_on`).

template <typename Index>
struct NumberEntry {
  uint64_t key;
  Index row;

  static constexpr bool kText = false;
  static constexpr size_t kDigits = 8;
  size_t digit(size_t d) const { return (key >> (8 * d)) & 0xff; }
  size_t group() const { return static_cast<size_t>(key >> 48); }
  bool before(const NumberEntry& other) const { return key < other.key; }
  bool same_key(const NumberEntry& other) const { return key == other.key; }
  // A number's key is its whole value: equal keys are equal numbers.
  bool goes_on(bool) const { return false; }
  static size_t top_differing_digit(std::span<const NumberEntry> range) {
    uint64_t differ = 0;
    for (const NumberEntry& entry : range) differ |= entry.key ^ range[0].key;
    return differ ? static_cast<size_t>(63 - std::countl_zero(differ)) / 8 : kDigits;
  }
};

template <typename Index>
struct TextEntry {
  uint64_t high;  // bytes 0..7 of the key
  uint32_t low;   // bytes 8..10 of the key, then the tail (inverted when descending): the
                  // text's length up to the key's end, plus one when the text goes on
  Index row;

  static constexpr bool kText = true;
  // The tail, the key's bytes 10, 9, 8, then 7 down to 0.
  static constexpr size_t kDigits = 12;
  static constexpr uint32_t kTails = kGroupBytes + kKeyBytes + 1;
  size_t digit(size_t d) const {
    return d < 4 ? (low >> (8 * d)) & 0xff : (high >> (8 * (d - 4))) & 0xff;
  }
  bool before(const TextEntry& other) const {
    return high != other.high ? high < other.high : low < other.low;
  }
  bool same_key(const TextEntry& other) const { return high == other.high && low == other.low; }
  bool goes_on(bool ascending) const { return (low & 0xff) == (ascending ? kTails : 0); }
  static size_t top_differing_digit(std::span<const TextEntry> range) {
    uint64_t high_differ = 0;
    uint32_t low_differ = 0;
    for (const TextEntry& entry : range) {
      high_differ |= entry.high ^ range[0].high;
      low_differ |= entry.low ^ range[0].low;
    }
    if (high_differ) return 4 + static_cast<size_t>(63 - std::countl_zero(high_differ)) / 8;
    if (low_differ) return static_cast<size_t>(31 - std::countl_zero(low_differ)) / 8;
    return kDigits;
  }

  // The key: up to 11 bytes of `text` from `offset` on (kGroupBytes, or past that where
  // every text of the range goes on). The tail counts the text's bytes from kGroupBytes
  // before `offset` to the key's end, so that a text shorter than the group's bytes, or
  // one ending in zero bytes, still has a key of its own.
  void set_key(std::string_view text, size_t offset, bool ascending) {
    const size_t end = std::min(text.size(), offset + kKeyBytes);
    const size_t take = end > offset ? end - offset : 0;
    const uint64_t first =
        take ? folded_prefix(text.data() + offset, std::min<size_t>(take, 8)) : 0;
    const uint64_t second = take > 8 ? folded_prefix(text.data() + offset + 8, take - 8) : 0;
    const auto tail = static_cast<uint32_t>(end + kGroupBytes - offset +
                                            (text.size() > offset + kKeyBytes ? 1 : 0));
    high = ascending ? first : ~first;
    const auto bytes = static_cast<uint32_t>((ascending ? second : ~second) >> 32) & ~0xffu;
    low = bytes | (ascending ? tail : kTails - tail);
  }
  // The group of a text: its first kGroupBytes bytes.
  static size_t group_of(std::string_view text, bool ascending) {
    const auto bytes = static_cast<size_t>(
        folded_prefix(text.data(), std::min(text.size(), kGroupBytes)) >> (64 - 8 * kGroupBytes));
    return ascending ? bytes : bytes ^ ((size_t{1} << (8 * kGroupBytes)) - 1);
  }
};

uint64_t number_key(double value, bool ascending) {
  if (value == 0) value = 0;  // -0 and 0 are equal
  const auto bits = std::bit_cast<uint64_t>(value);
  constexpr uint64_t kSign = uint64_t{1} << 63;
  const uint64_t key = (bits & kSign) ? ~bits : bits | kSign;
  return ascending ? key : ~key;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// What a row's cell gives the sort.
enum class Keyed : uint8_t { kEntry, kUnordered, kEmpty, kText };

// The cell of a row as the sort compares it: as stored when it is ASCII (capitals are
// folded in the key), else its lower-case form, made in `lower`.
std::string_view sort_text(std::string_view cell, std::string& lower) {
  if (is_ascii(cell)) return cell;
  lower.clear();
  text::append_lower_case(cell, lower);
  return lower;
}

// The column a sort keys, and its direction.
class SortColumn {
 public:
  SortColumn(const rows::RowStore& rows, size_t col, bool ascending)
      : rows_(rows), col_(col), ascending_(ascending) {}
  const rows::RowStore& rows() const { return rows_; }
  size_t col() const { return col_; }
  bool ascending() const { return ascending_; }

 protected:
  const rows::RowStore& rows_;
  size_t col_;
  bool ascending_;
};

template <typename Index>
class NumberKeys : public SortColumn {
 public:
  using Entry = NumberEntry<Index>;
  static constexpr size_t kFirstOffset = 0;
  using SortColumn::SortColumn;

  Keyed key(size_t row, std::string_view cell, Entry& entry, size_t& group, std::string&) const {
    const std::string_view trimmed = text::trim_white_space(cell);
    if (trimmed.empty()) return Keyed::kEmpty;
    const std::optional<double> value = read_number(trimmed);
    if (!value) return Keyed::kText;
    // The comparison reads the cell as it stands: blanks around it leave no value.
    if (trimmed.size() != cell.size() || std::isnan(*value)) return Keyed::kUnordered;
    entry = {number_key(*value, ascending_), static_cast<Index>(row)};
    group = entry.group();
    return Keyed::kEntry;
  }
  void key_further(std::span<Entry>, size_t) const {}
};

template <typename Index>
class TextKeys : public SortColumn {
 public:
  using Entry = TextEntry<Index>;
  // Where the first keys begin in the texts.
  static constexpr size_t kFirstOffset = kGroupBytes;
  using SortColumn::SortColumn;

  Keyed key(size_t row, std::string_view cell, Entry& entry, size_t& group,
            std::string& lower) const {
    if (text::is_blank(cell)) return Keyed::kEmpty;
    const std::string_view text = sort_text(cell, lower);
    entry.row = static_cast<Index>(row);
    entry.set_key(text, kGroupBytes, ascending_);
    group = Entry::group_of(text, ascending_);
    return Keyed::kEntry;
  }
  // Keys every entry of `run` by its text from `offset` on (the texts go on that far).
  void key_further(std::span<Entry> run, size_t offset) const {
    // The rows are anywhere in the table: their handles, records and cells are asked for
    // in three steps ahead, each when the one before has come.
    constexpr size_t kAhead = rows::kPrefetchRows;
    std::string lower;
    for (size_t k = 0; k < run.size(); ++k) {
      if (k + 3 * kAhead < run.size())
        __builtin_prefetch(&rows_.handles()[run[k + 3 * kAhead].row]);
      if (k + 2 * kAhead < run.size()) __builtin_prefetch(rows_.handle(run[k + 2 * kAhead].row));
      if (k + kAhead < run.size()) {
        __builtin_prefetch(rows_.cell(run[k + kAhead].row, col_).data());
      }
      run[k].set_key(sort_text(rows_.cell(run[k].row, col_), lower), offset, ascending_);
    }
  }
};

// A range of the entries to sort: `offset` is where in the texts its keys were taken;
// `by_row` when its equal keys are no longer in stored order, so that the row decides.
struct Range {
  size_t begin, size, offset;
  bool by_row;
};

// Ranges up to this many entries are sorted with scratch of their own; larger ones are
// split in place first, so that the threads' scratch stays a few megabytes in all.
constexpr size_t kDirect = size_t{1} << 17;
constexpr size_t kSmall = 32;

// Sorts one range of entries in `sorted`, with the scratch of the thread that runs it.
template <typename Keys>
class RangeSorter {
 public:
  using Entry = typename Keys::Entry;
  using Scratch = std::vector<Entry, rows::DefaultInitAllocator<Entry>>;

  RangeSorter(const Keys& keys, Entry* sorted) : keys_(keys), sorted_(sorted) {}

  // Sorts `range`; what it leaves to sort further goes to push(Range).
  template <typename Push>
  void sort(const Range& range, Scratch& scratch, Push&& push) const {
    const std::span<Entry> entries(sorted_ + range.begin, range.size);
    if (range.size > kDirect) return split(range, entries, push);
    if (range.size < kSmall) {
      // Equal keys are in stored order unless `by_row`: ordering them by row either way
      // is the stable order.
      std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.same_key(b) ? a.row < b.row : a.before(b);
      });
    } else {
      if (scratch.size() < range.size) {
        // Grown by doubling, up to the largest range sorted directly.
        const size_t size = std::max(range.size, std::min(kDirect, 2 * scratch.size()));
        Scratch().swap(scratch);
        scratch.resize(size);
      }
      radix_sort(entries, scratch.data(), range.by_row);
    }
    if constexpr (Entry::kText) {
      for (size_t i = 0; i < entries.size();) {
        size_t j = i + 1;
        while (j < entries.size() && entries[j].same_key(entries[i])) ++j;
        if (j - i > 1 && entries[i].goes_on(keys_.ascending())) {
          const size_t next = range.offset + kKeyBytes;
          keys_.key_further(entries.subspan(i, j - i), next);
          push(Range{range.begin + i, j - i, next, range.by_row});
        }
        i = j;
      }
    }
  }

 private:
  static constexpr size_t kRowDigits = sizeof(Entry::row);

  // Digit d of the key extended by the row below it: the row's bytes come first.
  static size_t digit(const Entry& entry, size_t d) {
    return d < kRowDigits ? (static_cast<uint64_t>(entry.row) >> (8 * d)) & 0xff
                          : entry.digit(d - kRowDigits);
  }

  // Least significant digit first, the row's digits too when `by_row`; digits that every
  // entry shares are skipped.
  static void radix_sort(std::span<Entry> range, Entry* scratch, bool by_row) {
    constexpr size_t kAll = kRowDigits + Entry::kDigits;
    const size_t first = by_row ? 0 : kRowDigits;
    std::array<std::array<size_t, 256>, kAll> counts{};
    for (const Entry& entry : range) {
      for (size_t d = first; d < kAll; ++d) ++counts[d][digit(entry, d)];
    }
    Entry* source = range.data();
    Entry* target = scratch;
    for (size_t d = first; d < kAll; ++d) {
      std::array<size_t, 256>& count = counts[d];
      if (std::find(count.begin(), count.end(), range.size()) != count.end()) continue;
      size_t position = 0;
      for (size_t& c : count) position += std::exchange(c, position);
      for (size_t i = 0; i < range.size(); ++i) target[count[digit(source[i], d)]++] = source[i];
      std::swap(source, target);
    }
    if (source != range.data()) std::copy(source, source + range.size(), range.data());
  }

  // Splits a large range in place by the highest digit in which its entries differ (the
  // key's, else the row's once the texts are equal) and hands on the parts, to be sorted
  // by row as well: the split moves equal keys out of stored order.
  template <typename Push>
  void split(const Range& range, std::span<Entry> entries, Push&& push) const {
    size_t d = Entry::top_differing_digit(entries);
    if (d == Entry::kDigits) {
      if (entries[0].goes_on(keys_.ascending())) {
        const size_t next = range.offset + kKeyBytes;
        keys_.key_further(entries, next);
        return push(Range{range.begin, range.size, next, range.by_row});
      }
      // Equal texts or numbers, still in stored order.
      if (!range.by_row) return;
      uint64_t differ = 0;
      for (const Entry& entry : entries) differ |= uint64_t{entry.row} ^ entries[0].row;
      d = static_cast<size_t>(63 - std::countl_zero(differ)) / 8;
    } else {
      d += kRowDigits;
    }
    std::array<size_t, 257> begin{};
    for (const Entry& entry : entries) ++begin[digit(entry, d) + 1];
    for (size_t b = 0; b < 256; ++b) begin[b + 1] += begin[b];
    std::array<size_t, 256> next;
    std::copy(begin.begin(), begin.end() - 1, next.begin());
    for (size_t b = 0; b < 256; ++b) {
      while (next[b] < begin[b + 1]) {
        Entry entry = entries[next[b]];
        size_t to = digit(entry, d);
        while (to != b) {
          std::swap(entry, entries[next[to]++]);
          to = digit(entry, d);
        }
        entries[next[b]++] = entry;
      }
    }
    for (size_t b = 0; b < 256; ++b) {
      const size_t size = begin[b + 1] - begin[b];
      if (size > 1) push(Range{range.begin + begin[b], size, range.offset, true});
    }
  }

  const Keys& keys_;
  Entry* sorted_;
};

// A queue of ranges to sort that the workers share; a range may add ranges of its own.
class WorkQueue {
 public:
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

constexpr size_t kMinPiece = size_t{1} << 16;
constexpr size_t kGroups = size_t{1} << 16;

// One piece of the key passes over rows [begin, end): how many of its keys fall in each
// group (then where its next entry of each group goes), and its rows without a value and
// its empty rows, in stored order.
template <typename Index>
struct KeyedPiece {
  size_t begin = 0;
  size_t end = 0;
  std::vector<size_t, rows::LargeAllocator<size_t>> next;
  std::vector<Index> unordered;
  std::vector<Index> empty;
};

// The key passes ask for a row's record and then its cell ahead (rows that a sort has
// moved lie anywhere in memory).
void prefetch_cell(const rows::RowStore& rows, size_t row, size_t end, size_t col) {
  rows::prefetch_cell_ahead([&](size_t at) { return rows.handle(at); }, row, end, col);
}

// One thread's share of the first key pass, positions [first, last): `cell_at(at)` gives
// the row at a position and its cell. Counts each key by count(row, group) and lists the
// rows without a value and the empty ones; stops when a cell makes a numeric column text
// (`text` tells the other threads).
template <typename Keys, typename Index, typename CellAt, typename Count>
void tally_keys(const Keys& keys, size_t first, size_t last, CellAt&& cell_at, Count&& count,
                std::vector<Index>& unordered, std::vector<Index>& empty, std::atomic<bool>& text) {
  typename Keys::Entry entry;
  size_t group = 0;
  std::string lower;
  for (size_t at = first; at < last; ++at) {
    if ((at & 1023) == 0 && text.load(std::memory_order_relaxed)) return;
    const auto [row, cell] = cell_at(at);
    switch (keys.key(row, cell, entry, group, lower)) {
      case Keyed::kEntry:
        count(row, group);
        break;
      case Keyed::kUnordered:
        unordered.push_back(static_cast<Index>(row));
        break;
      case Keyed::kEmpty:
        empty.push_back(static_cast<Index>(row));
        break;
      case Keyed::kText:
        text.store(true, std::memory_order_relaxed);
        return;
    }
  }
}

// The first key pass: counts the pieces' keys by group and lists their other rows; false
// when a cell makes a numeric column text (the pieces are then left incomplete).
template <typename Keys, typename Index>
bool count_keys(const Keys& keys, std::vector<KeyedPiece<Index>>& pieces) {
  const rows::RowStore& rows = keys.rows();
  std::atomic<bool> text{false};
  util::run_ranges({rows.size(), pieces.size()}, [&](size_t p, size_t begin, size_t end) {
    KeyedPiece<Index>& piece = pieces[p];
    piece = {};
    piece.begin = begin;
    piece.end = end;
    piece.next.assign(kGroups, 0);
    tally_keys(
        keys, begin, end,
        [&](size_t row) {
          prefetch_cell(rows, row, end, keys.col());
          return std::pair(row, rows.cell(row, keys.col()));
        },
        [&](size_t, size_t group) { ++piece.next[group]; }, piece.unordered, piece.empty, text);
  });
  return !text.load();
}

// The first key pass for rows that a sort has moved, in the order their records lie in
// memory (read front to back, several times faster than at random): each piece is a stretch
// of that order, and the second pass (scatter_keys_in) takes the same stretches, so that
// within a group the entries are in memory order and the row decides between equal keys
// (see sort_by). The lists of other rows are put in stored order after (in the first piece:
// they are only ever taken whole).
template <typename Keys, typename Index>
bool count_keys_in(const Keys& keys, std::vector<KeyedPiece<Index>>& pieces,
                   const rows::MemoryOrder& order) {
  std::atomic<bool> text{false};
  util::run_ranges({order.size(), pieces.size()}, [&](size_t p, size_t begin, size_t end) {
    KeyedPiece<Index>& piece = pieces[p];
    piece = {};
    piece.begin = begin;
    piece.end = end;
    piece.next.assign(kGroups, 0);
    tally_keys(
        keys, begin, end,
        [&](size_t at) {
          rows::prefetch_next_page(order.handles[at]);
          return std::pair(size_t{order.rows[at]},
                           rows::RowStore::cell(order.handles[at], keys.col()));
        },
        [&](size_t, size_t group) { ++piece.next[group]; }, piece.unordered, piece.empty, text);
  });
  if (text.load()) return false;
  for (size_t p = 1; p < pieces.size(); ++p) {
    KeyedPiece<Index>& piece = pieces[p];
    pieces[0].unordered.insert(pieces[0].unordered.end(), piece.unordered.begin(),
                               piece.unordered.end());
    pieces[0].empty.insert(pieces[0].empty.end(), piece.empty.begin(), piece.empty.end());
    std::vector<Index>().swap(piece.unordered);
    std::vector<Index>().swap(piece.empty);
  }
  std::sort(pieces[0].unordered.begin(), pieces[0].unordered.end());
  std::sort(pieces[0].empty.begin(), pieces[0].empty.end());
  return true;
}

// Turns the pieces' counts into where each piece's next entry of each group goes: group
// by group in key order, and within a group piece by piece. Returns where each group
// begins, then the end of the last.
template <typename Index>
std::vector<size_t> place_groups(std::vector<KeyedPiece<Index>>& pieces) {
  std::vector<size_t> group_begin(kGroups + 1);
  size_t total = 0;
  for (size_t g = 0; g < kGroups; ++g) {
    group_begin[g] = total;
    for (auto& piece : pieces) total += std::exchange(piece.next[g], total);
  }
  group_begin[kGroups] = total;
  return group_begin;
}

// The second key pass: writes every entry to its place in `sorted`.
template <typename Keys, typename Index>
void scatter_keys(const Keys& keys, std::vector<KeyedPiece<Index>>& pieces,
                  typename Keys::Entry* sorted) {
  const rows::RowStore& rows = keys.rows();
  util::run_ranges({pieces.size(), pieces.size()}, [&](size_t p, size_t, size_t) {
    KeyedPiece<Index>& piece = pieces[p];
    typename Keys::Entry entry;
    size_t group = 0;
    std::string lower;
    for (size_t row = piece.begin; row < piece.end; ++row) {
      prefetch_cell(rows, row, piece.end, keys.col());
      if (keys.key(row, rows.cell(row, keys.col()), entry, group, lower) == Keyed::kEntry) {
        sorted[piece.next[group]++] = entry;
      }
    }
    piece.next = {};
  });
}

// The second key pass in memory order, over the stretches count_keys_in counted. The pages of
// the order's handles go back as they are read when nothing else holds it (`own`), so that
// they and the entries do not both take memory; its rows list stays, for the memory order
// after the move (MovedMemoryOrder), which needs no more of it.
template <typename Keys, typename Index>
void scatter_keys_in(const Keys& keys, std::vector<KeyedPiece<Index>>& pieces,
                     typename Keys::Entry* sorted, const rows::MemoryOrder& order, bool own) {
  const auto& rows_list = order.rows;
  const auto& handles = order.handles;
  // Giving pages back writes nothing through the order: no one reads its handles after this
  // pass.
  auto discard = [&](size_t from, size_t to) {
    using Value = rows::RowHandle;
    rows::discard_large(const_cast<Value*>(handles.data()), handles.capacity() * sizeof(Value),
                        from * sizeof(Value), to * sizeof(Value));
  };
  util::run_ranges({pieces.size(), pieces.size()}, [&](size_t p, size_t, size_t) {
    KeyedPiece<Index>& piece = pieces[p];
    typename Keys::Entry entry;
    size_t group = 0;
    std::string lower;
    constexpr size_t kChunk = size_t{1} << 14;
    for (size_t from = piece.begin; from < piece.end; from += kChunk) {
      const size_t to = std::min(piece.end, from + kChunk);
      for (size_t at = from; at < to; ++at) {
        rows::prefetch_next_page(handles[at]);
        if (keys.key(rows_list[at], rows::RowStore::cell(handles[at], keys.col()), entry, group,
                     lower) == Keyed::kEntry) {
          sorted[piece.next[group]++] = entry;
        }
      }
      if (own) {
        // From the chunk before on, so that a page across two chunks goes back too.
        const size_t back = std::max(piece.begin, from - std::min(from, kChunk));
        discard(back, to);
      }
    }
    piece.next = {};
  });
}

// Sorts every group of `sorted` on `threads` cores.
template <typename Keys>
void sort_groups(const Keys& keys, const std::vector<size_t>& group_begin, size_t threads,
                 bool by_row, typename Keys::Entry* sorted) {
  using Sorter = RangeSorter<Keys>;
  const Sorter sorter(keys, sorted);
  WorkQueue queue;
  for (size_t g = 0; g < kGroups; ++g) {
    const size_t size = group_begin[g + 1] - group_begin[g];
    if (size > 1) queue.push({group_begin[g], size, Keys::kFirstOffset, by_row});
  }
  util::run_ranges({threads, threads}, [&](size_t, size_t, size_t) {
    typename Sorter::Scratch scratch;
    std::vector<Range> mine;
    queue.drain([&](const Range& range) {
      // What a range leaves is sorted on this thread, unless it is large enough to share.
      mine.assign(1, range);
      while (!mine.empty()) {
        const Range next = mine.back();
        mine.pop_back();
        sorter.sort(next, scratch, [&](const Range& part) {
          if (part.size > kDirect) {
            queue.push(part);
          } else {
            mine.push_back(part);
          }
        });
      }
    });
  });
}

// The sorted order: the sorted entries' rows, then the rows without a value and the empty
// rows. The entries' memory goes back as it is read, so that the order and the entries
// do not both take memory.
template <typename Entry, typename Index>
rows::RowOrder collect_order(size_t rows, const std::vector<KeyedPiece<Index>>& pieces,
                             std::vector<Entry, rows::DefaultInitAllocator<Entry>>& sorted) {
  rows::RowOrder order(rows);
  const size_t total = sorted.size();
  order.visit_mutable([&](auto out) {
    constexpr size_t kChunk = size_t{1} << 16;
    util::run_ranges(util::split_ranges(total, kChunk), [&](size_t, size_t begin, size_t end) {
      for (size_t from = begin; from < end; from += kChunk) {
        const size_t to = std::min(end, from + kChunk);
        for (size_t i = from; i < to; ++i) out[i] = sorted[i].row;
        rows::discard_large(sorted.data(), sorted.capacity() * sizeof(Entry), from * sizeof(Entry),
                            to * sizeof(Entry));
      }
    });
    size_t at = total;
    for (const auto& piece : pieces) {
      for (const Index row : piece.unordered) out[at++] = row;
    }
    for (const auto& piece : pieces) {
      for (const Index row : piece.empty) out[at++] = row;
    }
  });
  return order;
}

// Sorts by the counted keys. With a memory order (the pieces are stretches of it, see
// count_keys_in) the entries are written in that order, and the row decides between equal
// keys from the first step.
template <typename Keys, typename Index>
rows::RowOrder sort_by(const Keys& keys, std::vector<KeyedPiece<Index>>& pieces,
                       const rows::MemoryOrder* memory_order, bool own) {
  using Entry = typename Keys::Entry;
  const std::vector<size_t> group_begin = place_groups(pieces);
  std::vector<Entry, rows::DefaultInitAllocator<Entry>> sorted(group_begin[kGroups]);
  const bool by_row = memory_order != nullptr;
  if (by_row) {
    scatter_keys_in(keys, pieces, sorted.data(), *memory_order, own);
  } else {
    scatter_keys(keys, pieces, sorted.data());
  }
  sort_groups(keys, group_begin, pieces.size(), by_row, sorted.data());
  return collect_order(keys.rows().size(), pieces, sorted);
}

template <typename Index>
rows::RowOrder sorted_order_with(const rows::RowStore& rows, size_t col, bool ascending,
                                 const rows::MemoryOrder* memory_order, bool own) {
  std::vector<KeyedPiece<Index>> pieces(util::worthwhile_threads(rows.size(), kMinPiece));
  if (memory_order && (memory_order->empty() || memory_order->size() != rows.size())) {
    memory_order = nullptr;
  }
  auto count = [&](const auto& keys) {
    if (memory_order) return count_keys_in(keys, pieces, *memory_order);
    return count_keys(keys, pieces);
  };
  const NumberKeys<Index> numbers(rows, col, ascending);
  if (count(numbers)) return sort_by(numbers, pieces, memory_order, own);
  const TextKeys<Index> texts(rows, col, ascending);
  count(texts);
  return sort_by(texts, pieces, memory_order, own);
}

}  // namespace

rows::RowOrder sorted_order(const rows::RowStore& rows, size_t col, bool ascending,
                            const rows::SharedMemoryOrder& memory_order) {
  // The caller's reference the only one: nothing else reads the order's handles.
  const bool own = memory_order.use_count() == 1;
  if (rows.size() <= std::numeric_limits<uint32_t>::max()) {
    return sorted_order_with<uint32_t>(rows, col, ascending, memory_order.get(), own);
  }
  return sorted_order_with<uint64_t>(rows, col, ascending, memory_order.get(), own);
}

std::vector<size_t> sorted_row_order(const rows::RowStore& rows, size_t col, bool ascending) {
  return sorted_order(rows, col, ascending).to_vector();
}

}  // namespace rowlark::model
