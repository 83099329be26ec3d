#include "stats/column_stats.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "rows/memory_order.h"
#include "rows/prefetch.h"
#include "stats/column_stats_internal.h"
#include "text/decimal.h"
#include "text/unicode.h"
#include "util/parallel.h"

namespace rowlark::stats {
namespace {

using text::is_ascii_digit;

// `text` without one leading "+" or "-"; none when it is empty or begins otherwise.
std::optional<std::string_view> strip_sign(std::string_view text) {
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  return text.substr(1);
}

// Statistics take finite values only.
std::optional<double> finite(std::optional<double> value) {
  return value && std::isfinite(*value) ? value : std::nullopt;
}

// Digits only, one or more.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

// "1,234" or "12,345,678.5": groups of three after a first group of one to three digits,
// and a fraction of one or more digits.
bool thousands_form(std::string_view unsigned_text) {
  std::string_view integer = unsigned_text;
  if (const size_t point = unsigned_text.find('.'); point != std::string_view::npos) {
    if (!all_digits(unsigned_text.substr(point + 1))) return false;
    integer = unsigned_text.substr(0, point);
  }
  size_t groups = 0;
  for (size_t begin = 0;; ++groups) {
    const size_t comma = integer.find(',', begin);
    const std::string_view group = integer.substr(begin, comma - begin);
    if (!all_digits(group)) return false;
    if (groups == 0 ? group.size() > 3 : group.size() != 3) return false;
    if (comma == std::string_view::npos) break;
    begin = comma + 1;
  }
  return groups + 1 >= 2;
}

// The numbers' summary: sum, mean, min, max, median and sample standard deviation.
void numeric_summary(std::span<double> numbers, ColumnStats& stats) {
  const size_t count = numbers.size();
  // From negative zero: only a column of negative zeros sums to negative zero.
  double sum = -0.0;
  for (const double number : numbers) sum += number;
  const double mean = sum / static_cast<double>(count);
  if (count >= 2) {
    double squares = 0;
    for (const double number : numbers) squares += (number - mean) * (number - mean);
    stats.standard_deviation = std::sqrt(squares / static_cast<double>(count - 1));
  }
  stats.sum = sum;
  stats.mean = mean;

  // The answer of a stable ascending sort, without sorting: the minimum that comes first
  // and the maximum that comes last in range order (they differ only in the sign of a
  // zero), and the order statistics for the median.
  double min = numbers[0];
  double max = numbers[0];
  for (const double number : numbers) {
    if (number < min) min = number;
    if (!(number < max)) max = number;
  }
  stats.min = min;
  stats.max = max;

  // nth_element finds the median's values as a sort would; a stable sort also keeps
  // equal zeros in range order, so a zero there takes the sign of the zero that many
  // places into the column's zeros (looked up before nth_element reorders).
  const size_t upper = count / 2;
  const size_t lower = count % 2 ? upper : upper - 1;
  const auto below_zero = static_cast<size_t>(
      std::count_if(numbers.begin(), numbers.end(), [](double number) { return number < 0; }));
  std::optional<double> zero_at_lower, zero_at_upper;
  size_t zeros_seen = 0;
  for (const double number : numbers) {
    if (number != 0) continue;
    if (zeros_seen + below_zero == lower) zero_at_lower = number;
    if (zeros_seen + below_zero == upper) zero_at_upper = number;
    ++zeros_seen;
  }
  std::nth_element(numbers.begin(), numbers.begin() + upper, numbers.end());
  double upper_value = numbers[upper];
  double lower_value = upper_value;
  if (lower != upper) lower_value = *std::max_element(numbers.begin(), numbers.begin() + upper);
  if (upper_value == 0 && zero_at_upper) upper_value = *zero_at_upper;
  if (lower_value == 0 && zero_at_lower) lower_value = *zero_at_lower;
  stats.median = count % 2 ? upper_value : (lower_value + upper_value) * 0.5;
}

// Pieces of a whole-column pass: one per core, none shorter than this many rows, so
// that small tables stay on the calling thread.
constexpr size_t kMinRowsPerThread = 65536;
// Distinct texts a piece counts itself (a table that stays in the core's cache, and whose
// memory is small beside a small table's).
constexpr size_t kLocalDistinct = 4096;
// Partitions a piece's values are spread over: several a core, so that each partition's
// table is small and the values of those counted are freed while the rest are counted.
constexpr size_t kPartitionsPerPiece = 8;

// The first `size` (at most 8) bytes at `data` in a word, the rest zero. Two loads that may
// overlap (or three bytes) in place of a copy of variable length, which is a call.
uint64_t load_bytes(const char* data, size_t size) {
  if (size >= 4) {
    uint32_t low;
    uint32_t high;
    std::memcpy(&low, data, 4);
    std::memcpy(&high, data + size - 4, 4);
    return low | (uint64_t{high} << (8 * (size - 4)));
  }
  if (size == 0) return 0;
  const auto byte = [&](size_t at) { return uint64_t{static_cast<unsigned char>(data[at])}; };
  return byte(0) | byte(size / 2) << (8 * (size / 2)) | byte(size - 1) << (8 * (size - 1));
}

// The finaliser of MurmurHash3: a bijection that spreads every input bit over the output.
uint64_t mix(uint64_t key) {
  key ^= key >> 33;
  key *= 0xFF51AFD7ED558CCDull;
  key ^= key >> 33;
  key *= 0xC4CEB9FE1A85EC53ull;
  key ^= key >> 33;
  return key;
}

constexpr uint64_t kHashedKey = uint64_t{1} << 63;

// A value's identity for counting, never 0 (which marks a blank cell). A text of up to
// 7 bytes is its own key (bytes, length and a marker bit), so equal keys are equal texts
// without looking at them; a longer text is keyed by a hash, and equal keys still need
// the texts compared.
uint64_t text_key(std::string_view text) {
  if (text.size() <= 7) {
    return load_bytes(text.data(), text.size()) | (uint64_t{text.size()} << 56) |
           (uint64_t{1} << 62);
  }
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  uint64_t hash = text.size() * kMultiplier;
  const char* data = text.data();
  size_t left = text.size();
  for (; left >= 8; data += 8, left -= 8) {
    hash = (hash ^ load_bytes(data, 8)) * kMultiplier;
    hash ^= hash >> 29;
  }
  if (left) hash = (hash ^ load_bytes(data, left)) * kMultiplier;
  return mix(hash) | kHashedKey;
}

// The text of up to 7 bytes whose key is `key` (see text_key), held in place.
class ShortText {
 public:
  ShortText() = default;
  explicit ShortText(uint64_t key) : size_(static_cast<size_t>(key >> 56) & 0x3f) {
    for (size_t i = 0; i < size_; ++i) bytes_[i] = static_cast<char>(key >> (8 * i));
  }
  std::string_view view() const { return {bytes_, size_}; }

 private:
  char bytes_[7] = {};
  size_t size_ = 0;
};

// Positions and counts are 32-bit: a range of 2^32 rows would need 32 GiB of row
// handles alone, beyond what the editor holds.
using Position = uint32_t;
// The place of a value whose key is its text, where the counting did not keep it.
constexpr Position kNoPosition = UINT32_MAX;

// The text of the value keyed `key` at `position`: a short text rebuilt from its key
// into `room`, a longer one read through `text_at`.
template <typename TextAt>
std::string_view text_of(const TextAt& text_at, uint64_t key, Position position, ShortText& room) {
  if (key & kHashedKey) return text_at(position);
  room = ShortText(key);
  return room.view();
}

// Counts the distinct texts among the values at some positions: an open-addressing table
// of 16-byte slots (the key, the first position with the text, its count) that grows at
// 70 % load. `text_at(position)` gives a value's text, for keys that need the texts (a
// value whose key is its text may come without a position).
template <typename TextAt>
class DistinctCounter {
 public:
  explicit DistinctCounter(const TextAt& text_at) : text_at_(text_at), slots_(1024) {}

  // Counts `count` more values with the text of the value at `position`, keyed `key`
  // (`low_mix`: the low half of its mixed key).
  void add(uint64_t key, uint32_t low_mix, Position position, uint32_t count = 1) {
    const size_t mask = slots_.size() - 1;
    for (size_t at = low_mix & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.key == 0) {
        slot = {key, position, count};
        if (++used_ * 10 > slots_.size() * 7) grow();
        return;
      }
      if (slot.key == key && (!(key & kHashedKey) || text_at_(slot.first) == text_at_(position))) {
        slot.count += count;
        return;
      }
    }
  }

  uint64_t distinct() const { return used_; }

  // visit(key, position, count) for every distinct text.
  template <typename Visit>
  void each(Visit&& visit) const {
    for (const Slot& slot : slots_) {
      if (slot.key) visit(slot.key, slot.first, slot.count);
    }
  }

  void clear() {
    slots_.assign(1024, Slot{});
    used_ = 0;
  }

  // Makes room for `distinct` texts at once, sparing the doublings on the way.
  void expect(size_t distinct) {
    while (distinct * 10 > slots_.size() * 7) grow();
  }

  template <typename Sink>
  void offer_to(Sink& sink) const {
    for (const Slot& slot : slots_) {
      if (slot.key) sink.offer(slot.key, slot.first, slot.count);
    }
  }

 private:
  struct Slot {
    uint64_t key = 0;  // 0: an empty slot (no text has that key)
    Position first = 0;
    uint32_t count = 0;
  };

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (!slot.key) continue;
      size_t at = static_cast<uint32_t>(mix(slot.key)) & mask;
      while (slots_[at].key) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }

  const TextAt& text_at_;
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// A distinct text: its key, where a value with it is, how often it occurs.
struct Leader {
  uint64_t key;
  Position position;
  uint64_t freq;
};

// The first three distinct texts in top order, offered one by one.
template <typename TextAt>
class Leaders {
 public:
  explicit Leaders(const TextAt& text_at) : text_at_(text_at) {}

  void offer(uint64_t key, Position position, uint64_t freq) {
    const Leader candidate{key, position, freq};
    auto before = [&](const Leader& a, const Leader& b) {
      ShortText room_a;
      ShortText room_b;
      return top_value_before(
          a.freq, [&] { return text_of(text_at_, a.key, a.position, room_a); }, b.freq,
          [&] { return text_of(text_at_, b.key, b.position, room_b); });
    };
    if (best_.size() == 3 && !before(candidate, best_.back())) return;
    if (best_.size() == 3) best_.pop_back();
    best_.insert(std::upper_bound(best_.begin(), best_.end(), candidate, before), candidate);
  }

  const std::vector<Leader>& entries() const { return best_; }

  std::vector<TopValue> take() const {
    std::vector<TopValue> top;
    for (const Leader& leader : best_) {
      ShortText room;
      top.push_back(
          {std::string(text_of(text_at_, leader.key, leader.position, room)), leader.freq});
    }
    return top;
  }

 private:
  const TextAt& text_at_;
  std::vector<Leader> best_;  // in top order
};

// A value to count whose key is a hash: the key and where the text is, in 12 bytes (the
// key in halves), since a column of distinct texts has one for every row. A value whose
// key is its text is kept as the key alone.
struct Keyed {
  uint32_t key_low;
  uint32_t key_high;
  Position position;

  uint64_t key() const { return uint64_t{key_high} << 32 | key_low; }
};
// Values with one text, counted already: their key, where one of them is, how many.
struct Counted {
  uint64_t key;
  Position position;
  uint32_t count;
};

// The values of a range sorted into partitions by their keys, in range order within each.
class Partitioned {
 public:
  Partitioned(size_t pieces, size_t partitions)
      : partitions_(partitions),
        short_(pieces * partitions),
        keyed_(pieces * partitions),
        counted_(pieces * partitions) {}
  size_t partitions() const { return partitions_; }
  // Room for a piece's `values`, keyed like `key` (a column's values are mostly of one
  // length): a fair share a partition and a little more, since the mixed keys spread
  // evenly.
  void reserve(size_t piece, size_t values, uint64_t key) {
    const size_t share = values / partitions_;
    for (size_t p = 0; p < partitions_; ++p) {
      const size_t list = piece * partitions_ + p;
      if (key & kHashedKey) {
        keyed_[list].reserve(share + share / 8 + 64);
      } else {
        short_[list].reserve(share + share / 8 + 64);
      }
    }
  }
  void add(size_t piece, uint64_t key, Position position) {
    const size_t list = piece * partitions_ + partition_of(mix(key));
    if (key & kHashedKey) {
      keyed_[list].push_back(
          {static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32), position});
    } else {
      short_[list].push_back(key);
    }
  }
  void add_counted(size_t piece, uint64_t key, Position position, uint32_t count) {
    counted_[piece * partitions_ + partition_of(mix(key))].push_back({key, position, count});
  }
  size_t count_in(size_t partition) const {
    size_t count = 0;
    for (size_t list = partition; list < keyed_.size(); list += partitions_) {
      count += short_[list].size() + keyed_[list].size() + counted_[list].size();
    }
    return count;
  }
  // visit(key, low_mix, position, count) for every entry of `partition`.
  template <typename Visit>
  void each_in(size_t partition, Visit&& visit) const {
    for (size_t list = partition; list < keyed_.size(); list += partitions_) {
      for (const Counted& value : counted_[list]) {
        visit(value.key, static_cast<uint32_t>(mix(value.key)), value.position, value.count);
      }
      for (const uint64_t key : short_[list]) {
        visit(key, static_cast<uint32_t>(mix(key)), kNoPosition, 1u);
      }
      for (const Keyed& value : keyed_[list]) {
        const uint64_t key = value.key();
        visit(key, static_cast<uint32_t>(mix(key)), value.position, 1u);
      }
    }
  }
  // Lets a counted partition's values go, so that their memory serves the tables of the
  // partitions still being counted.
  void release(size_t partition) {
    for (size_t list = partition; list < keyed_.size(); list += partitions_) {
      std::vector<uint64_t>().swap(short_[list]);
      std::vector<Keyed>().swap(keyed_[list]);
      std::vector<Counted>().swap(counted_[list]);
    }
  }

 private:
  size_t partition_of(uint64_t mixed) const {
    return static_cast<size_t>(((mixed >> 32) * partitions_) >> 32);
  }

  size_t partitions_;
  std::vector<std::vector<uint64_t>> short_;   // piece-major
  std::vector<std::vector<Keyed>> keyed_;      // piece-major
  std::vector<std::vector<Counted>> counted_;  // piece-major
};

// The distinct count and the leaders of the values, the partitions counted on every core
// in turn, with `side_work` run first on one of them. Each partition's values go as soon
// as it is counted.
template <typename TextAt, typename SideWork>
std::pair<uint64_t, std::vector<TopValue>> count_distinct(Partitioned& values,
                                                          const TextAt& text_at,
                                                          SideWork&& side_work) {
  const size_t partitions = values.partitions();
  std::vector<uint64_t> distinct(partitions);
  std::vector<std::vector<Leader>> leaders(partitions);
  auto count_partition = [&](size_t partition) {
    DistinctCounter<TextAt> counter(text_at);
    // After a sample, the table is sized for the distinct texts the sample suggests.
    constexpr size_t kSample = 8192;
    const size_t count = values.count_in(partition);
    size_t seen = 0;
    values.each_in(
        partition, [&](uint64_t key, uint32_t low_mix, Position position, uint32_t values_with_it) {
          counter.add(key, low_mix, position, values_with_it);
          if (++seen == kSample && count > 2 * kSample) {
            counter.expect(static_cast<size_t>(static_cast<double>(count) *
                                               static_cast<double>(counter.distinct()) / kSample));
          }
        });
    distinct[partition] = counter.distinct();
    Leaders<TextAt> best(text_at);
    counter.offer_to(best);
    leaders[partition] = best.entries();
    values.release(partition);
  };
  // The side work first, as the longest job, then one job a partition; a small table runs
  // them all here.
  const size_t jobs = partitions + 1;
  util::run_indices(jobs, partitions > 1 ? util::core_count() : 1, [&](size_t job, size_t) {
    if (job == 0) {
      side_work();
    } else {
      count_partition(job - 1);
    }
  });
  uint64_t unique = 0;
  Leaders<TextAt> overall(text_at);
  for (size_t partition = 0; partition < partitions; ++partition) {
    unique += distinct[partition];
    for (const Leader& leader : leaders[partition]) {
      overall.offer(leader.key, leader.position, leader.freq);
    }
  }
  return {unique, overall.take()};
}

}  // namespace

RowRange describe_range(size_t view_length, std::optional<uint64_t> start_row,
                        std::optional<uint64_t> end_row) {
  if (!start_row || !end_row) return {0, view_length};
  const uint64_t smaller = std::min(*start_row, *end_row);
  const uint64_t larger = std::max(*start_row, *end_row);
  // larger + 1 cannot pass view_length without larger reaching it first.
  const size_t end = larger >= view_length ? view_length : static_cast<size_t>(larger + 1);
  const size_t start = smaller >= end ? end : static_cast<size_t>(smaller);
  return {start, end};
}

std::optional<double> parse_number(std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  const std::string_view unsigned_text = strip_sign(trimmed).value_or(trimmed);
  if (unsigned_text.size() >= 2 && unsigned_text[0] == '0' && is_ascii_digit(unsigned_text[1])) {
    return std::nullopt;  // a zero-padded code
  }
  if (const std::optional<double> value = text::read_decimal(trimmed)) return finite(value);
  if (!thousands_form(unsigned_text)) return std::nullopt;
  std::string plain;
  plain.reserve(trimmed.size());
  for (const char c : trimmed) {
    if (c != ',') plain.push_back(c);
  }
  return finite(text::read_decimal(plain));
}

bool compare_top_values(const TopValue& a, const TopValue& b) {
  return top_value_before(
      a.freq, [&] { return std::string_view(a.value); }, b.freq,
      [&] { return std::string_view(b.value); });
}

std::pair<uint64_t, std::vector<TopValue>> top_values(std::span<const std::string_view> values) {
  Partitioned keyed(1, 1);
  for (size_t i = 0; i < values.size(); ++i) {
    keyed.add(0, text_key(values[i]), static_cast<Position>(i));
  }
  auto text_at = [&](Position position) { return values[position]; };
  return count_distinct(keyed, text_at, [] {});
}

ColumnStats describe_column(const model::CsvDocument& document, uint64_t col, RowRange range,
                            bool force_text) {
  ColumnStats stats;
  stats.column = col;
  const size_t rows = range.end - range.start;
  if (col >= document.headers.size()) {
    stats.missing = rows;
    return stats;
  }
  stats.name = document.headers[col];
  const auto column = static_cast<size_t>(col);

  // After a sort, a pass over the whole table takes the rows in the order of their records
  // in memory (the counts do not depend on the order); each number is put at its place in
  // the range, since they are summed in range order.
  const bool whole_table = !document.view && range.start == 0 && range.end == document.rows.size();
  static const rows::MemoryOrder kRowOrder;
  const rows::SharedMemoryOrder kept_order =
      whole_table ? rows::memory_order(document.rows) : rows::SharedMemoryOrder();
  const rows::MemoryOrder& order = kept_order ? *kept_order : kRowOrder;
  auto handle_in_pass = [&](size_t at) {
    return order.empty() ? document.rows.handle(document.stored_row(range.start + at))
                         : order.handles[at];
  };
  // The counting names a value by its place in the pass, not by its row: its text is then
  // found where the pass found it, front to back in memory.
  auto text_at = [&](Position at) { return rows::RowStore::cell(handle_in_pass(at), column); };
  constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();  // parsed ones are finite
  constexpr size_t kNumberAhead = 16;
  auto position_at = [&](size_t at) { return order.empty() ? at : order.rows[at]; };
  std::vector<double, rows::DefaultInitAllocator<double>> number_at;

  // One pass, a piece of the range per thread: each value keyed into its partition, and
  // the numbers at their places while every value so far is one.
  const size_t pieces = util::worthwhile_threads(rows, kMinRowsPerThread);
  Partitioned keyed(pieces, pieces > 1 ? pieces * kPartitionsPerPiece : 1);
  std::vector<uint64_t> values(pieces);
  std::atomic<bool> all_numbers = !force_text;
  if (all_numbers) number_at.resize(rows);
  util::run_ranges({rows, pieces}, [&](size_t piece, size_t begin, size_t end) {
    // Texts are counted here while they are few; past that, each value goes to its
    // partition, counted there.
    DistinctCounter<decltype(text_at)> local(text_at);
    bool spilled = false;
    auto spill = [&] {
      local.each([&](uint64_t key, Position first, uint32_t count) {
        keyed.add_counted(piece, key, first, count);
      });
      local.clear();
    };
    uint64_t count = 0;
    for (size_t at = begin; at < end; ++at) {
      // The whole table meets its records and texts front to back (as read, or in memory
      // order); a view or a range meets them anywhere.
      if (whole_table) {
        rows::prefetch_next_page(handle_in_pass(at));
      } else {
        rows::prefetch_cell_ahead(handle_in_pass, at, end, column);
      }
      // Once a value is no number, the numbers are not needed: a text column's pass reads
      // its cells alone.
      const bool numbers = all_numbers.load(std::memory_order_relaxed);
      // After a sort the numbers land at random places: a store that misses would hold up
      // the pass.
      if (numbers && !order.empty() && at + kNumberAhead < end) {
        __builtin_prefetch(&number_at[order.rows[at + kNumberAhead]], 1);
      }
      const auto place = static_cast<Position>(at);
      const std::string_view cell = text_at(place);
      if (text::is_blank(cell)) {
        if (numbers) number_at[position_at(at)] = kNoNumber;
        continue;
      }
      const uint64_t key = text_key(cell);
      if (spilled) {
        keyed.add(piece, key, place);
      } else {
        local.add(key, static_cast<uint32_t>(mix(key)), place);
        if (local.distinct() > kLocalDistinct) {
          spilled = true;
          keyed.reserve(piece, end - at, key);
          spill();
        }
      }
      ++count;
      if (numbers) {
        if (const std::optional<double> number = parse_number(cell)) {
          number_at[position_at(at)] = *number;
        } else {
          all_numbers = false;
        }
      }
    }
    if (!spilled) spill();
    values[piece] = count;
  });
  for (const uint64_t count : values) stats.count += count;
  stats.missing = rows - stats.count;
  stats.numeric = all_numbers && stats.count > 0;
  // The numbers are summed and ordered while the texts are counted.
  // The numbers are gathered in place, past the blanks, in range order.
  auto summarise_numbers = [&] {
    if (!stats.numeric) return;
    size_t kept = 0;
    for (const double number : number_at) {
      if (!std::isnan(number)) number_at[kept++] = number;
    }
    numeric_summary(std::span<double>(number_at.data(), kept), stats);
    number_at = {};
  };
  std::tie(stats.unique, stats.top) = count_distinct(keyed, text_at, summarise_numbers);
  return stats;
}

}  // namespace rowlark::stats
