#include "stats/column_stats.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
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

// The mark beside a number whose text is not plain (see read_plain_number), and beside a
// blank cell; a plain text has its count of fraction digits there.
constexpr uint8_t kNotPlain = 0xFE;
constexpr uint8_t kBlankCell = 0xFF;
// Lets a list's memory go (assigning an empty list keeps it).
template <typename List>
void release(List& list) {
  List().swap(list);
}

// Where the median lies among the numbers, and the sign a zero there takes.
struct MedianPlaces {
  size_t lower = 0;
  size_t upper = 0;
  std::optional<double> zero_at_lower, zero_at_upper;
};

// The ranks of the median's values among `count` numbers.
MedianPlaces median_places(size_t count) {
  MedianPlaces places;
  places.upper = count / 2;
  places.lower = count % 2 ? places.upper : places.upper - 1;
  return places;
}

// What depends on range order: sum, mean, min, max and sample standard deviation, and
// the signs of the zeros the median may meet, of the `count` numbers whose mark in
// `digits` is not kBlankCell.
MedianPlaces ordered_summary(std::span<const double> numbers, std::span<const uint8_t> digits,
                             size_t count, ColumnStats& stats) {
  // From negative zero: only a column of negative zeros sums to negative zero. The
  // minimum that comes first and the maximum that comes last in range order are a stable
  // ascending sort's (they differ only in the sign of a zero).
  size_t first = 0;
  while (digits[first] == kBlankCell) ++first;
  double sum = -0.0;
  double min = numbers[first];
  double max = numbers[first];
  size_t below_zero = 0;
  for (size_t at = first; at < numbers.size(); ++at) {
    if (digits[at] == kBlankCell) continue;
    const double number = numbers[at];
    sum += number;
    if (number < min) min = number;
    if (!(number < max)) max = number;
    below_zero += number < 0;
  }
  const double mean = sum / static_cast<double>(count);
  stats.sum = sum;
  stats.mean = mean;
  stats.min = min;
  stats.max = max;

  // order_statistics finds the median's values as a sort would; a stable sort also keeps
  // equal zeros in range order, so a zero there takes the sign of the zero that many
  // places into the column's zeros.
  MedianPlaces places = median_places(count);
  double squares = 0;
  size_t zeros_seen = 0;
  for (size_t at = first; at < numbers.size(); ++at) {
    if (digits[at] == kBlankCell) continue;
    const double number = numbers[at];
    squares += (number - mean) * (number - mean);
    if (number != 0) continue;
    if (zeros_seen + below_zero == places.lower) places.zero_at_lower = number;
    if (zeros_seen + below_zero == places.upper) places.zero_at_upper = number;
    ++zeros_seen;
  }
  if (count >= 2) stats.standard_deviation = std::sqrt(squares / static_cast<double>(count - 1));
  return places;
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

// Doubles an open-addressing table of `slots`, putting each slot in use (`used`) at the
// first free place from `home`, its hash.
template <typename Slot, typename Used, typename Home>
void grow_table(std::vector<Slot>& slots, Used&& used, Home&& home) {
  std::vector<Slot> old(slots.size() * 2);
  old.swap(slots);
  const size_t mask = slots.size() - 1;
  for (const Slot& slot : old) {
    if (!used(slot)) continue;
    size_t at = home(slot) & mask;
    while (used(slots[at])) at = (at + 1) & mask;
    slots[at] = slot;
  }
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
    grow_table(
        slots_, [](const Slot& slot) { return slot.key != 0; },
        [](const Slot& slot) { return static_cast<uint32_t>(mix(slot.key)); });
  }

  const TextAt& text_at_;
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// Puts `candidate` among the first three of `best` (in `before` order) if it belongs there.
template <typename Entry, typename Before>
void keep_leader(std::vector<Entry>& best, const Entry& candidate, Before&& before) {
  if (best.size() == 3 && !before(candidate, best.back())) return;
  if (best.size() == 3) best.pop_back();
  best.insert(std::upper_bound(best.begin(), best.end(), candidate, before), candidate);
}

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
    keep_leader(best_, candidate, before);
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

// A double as an unsigned integer in the same order, a zero of either sign as +0.
uint64_t ordered_bits(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value + 0.0);  // -0 + 0 is +0
  return bits >> 63 ? ~bits : bits | (uint64_t{1} << 63);
}

double from_ordered_bits(uint64_t ordered) {
  return std::bit_cast<double>(ordered >> 63 ? ordered & ~(uint64_t{1} << 63) : ~ordered);
}

// The values at ranks `lower` and `upper` of the numbers in ascending order (a zero as +0;
// blanks, marked so in `digits`, left out),
// as a sort would place them, without moving any: their bits are found 16 at a time, each
// step one pass on every core that counts the values sharing the bits found so far by
// their next 16.
std::pair<double, double> order_statistics(std::span<const double> numbers,
                                           std::span<const uint8_t> digits, size_t lower,
                                           size_t upper) {
  constexpr int kStep = 16;
  constexpr size_t kBuckets = size_t{1} << kStep;
  const util::Ranges pieces = util::split_ranges(numbers.size(), kMinRowsPerThread);
  // Per piece, one table for each rank's bits once they differ.
  std::vector<uint32_t> counts(pieces.size() * 2 * kBuckets);
  uint64_t prefix[2] = {0, 0};
  size_t rank[2] = {lower, upper};
  for (int found = 0; found < 64; found += kStep) {
    std::fill(counts.begin(), counts.end(), 0);
    const bool apart = prefix[0] != prefix[1];
    auto high_of = [&](uint64_t bits) { return found == 0 ? 0 : bits >> (64 - found); };
    util::run_ranges(pieces, [&](size_t piece, size_t begin, size_t end) {
      uint32_t* const count = &counts[piece * 2 * kBuckets];
      for (size_t at = begin; at < end; ++at) {
        if (digits[at] == kBlankCell) continue;
        const uint64_t bits = ordered_bits(numbers[at]);
        const uint64_t high = high_of(bits);
        const auto bucket = static_cast<size_t>(bits >> (64 - found - kStep)) & (kBuckets - 1);
        if (high == prefix[0]) ++count[bucket];
        if (apart && high == prefix[1]) ++count[kBuckets + bucket];
      }
    });
    for (size_t which = 0; which < 2; ++which) {
      const size_t table = apart ? which : 0;
      size_t bucket = 0;
      for (;; ++bucket) {
        uint64_t total = 0;
        for (size_t piece = 0; piece < pieces.size(); ++piece) {
          total += counts[(piece * 2 + table) * kBuckets + bucket];
        }
        if (rank[which] < total) break;
        rank[which] -= total;
      }
      prefix[which] = prefix[which] << kStep | bucket;
    }
  }
  return {from_ordered_bits(prefix[0]), from_ordered_bits(prefix[1])};
}

// The median from the values at its ranks (order_statistics) and `places` from
// ordered_summary.
void median(std::pair<double, double> values, const MedianPlaces& places, size_t count,
            ColumnStats& stats) {
  auto [lower_value, upper_value] = values;
  if (upper_value == 0 && places.zero_at_upper) upper_value = *places.zero_at_upper;
  if (lower_value == 0 && places.zero_at_lower) lower_value = *places.zero_at_lower;
  stats.median = count % 2 ? upper_value : (lower_value + upper_value) * 0.5;
}

// Below 10^15 a decimal is far inside a double's precision, so it survives being a double.
constexpr size_t kPlainDigits = 15;
constexpr double kPowersOfTen[kPlainDigits + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
// Room for a plain text: a sign, "0.", and the digits.
constexpr size_t kPlainTextRoom = kPlainDigits + 3;

// The count of fraction digits of a plain text, its number in `value`; kNotPlain for any
// other text. The digits make an integer below 2^53 and the point a power of ten that is
// exact, so one division gives the correctly rounded value, as a full conversion does.
uint8_t read_plain(std::string_view text, double& value) {
  const char* at = text.data();
  const char* const end = at + text.size();
  const bool negative = at != end && *at == '-';
  if (negative) ++at;
  if (at == end) return kNotPlain;
  uint64_t mantissa = 0;
  size_t digits = 0;
  auto digit_run = [&] {
    const char* begin = at;
    for (; at != end && is_ascii_digit(*at); ++at) {
      if (++digits > kPlainDigits) return false;
      mantissa = mantissa * 10 + static_cast<uint64_t>(*at - '0');
    }
    return at != begin;
  };
  if (*at == '0') {
    ++at;  // a lone zero: another digit after it would make a code
  } else if (!digit_run()) {
    return kNotPlain;
  }
  size_t fraction = 0;
  if (at != end) {
    if (*at != '.') return kNotPlain;
    ++at;
    const size_t before = digits;
    if (!digit_run() || at != end) return kNotPlain;
    fraction = digits - before;
  }
  value = static_cast<double>(mantissa) / kPowersOfTen[fraction];
  if (negative) value = -value;
  return static_cast<uint8_t>(fraction);
}

// The text of a plain number into `room`. The value times its power of ten lies within a
// quarter of the integer its digits make (both roundings are below 2^-53 of a number below
// 10^15), so that integer comes back whole, and from it the text.
std::string_view write_plain(double value, uint8_t fraction_digits, char (&room)[kPlainTextRoom]) {
  auto digits =
      static_cast<uint64_t>(std::llround(std::fabs(value) * kPowersOfTen[fraction_digits]));
  char* at = room + kPlainTextRoom;
  size_t written = 0;
  do {
    if (written == fraction_digits && written > 0) *--at = '.';
    *--at = static_cast<char>('0' + digits % 10);
    digits /= 10;
    ++written;
  } while (digits != 0 || written <= fraction_digits);
  if (std::signbit(value)) *--at = '-';
  const auto size = static_cast<size_t>(room + kPlainTextRoom - at);
  std::memmove(room, at, size);
  return {room, size};
}

// A plain number's identity for counting: its number's bits and its fraction digits.
uint64_t plain_hash(double value, uint8_t fraction_digits) {
  return mix(std::bit_cast<uint64_t>(value) ^ (fraction_digits * 0x9E3779B97F4A7C15ull));
}

// The first three plain numbers in top order, offered one by one with their counts. Texts
// are written only for a count that can still lead.
class PlainLeaders {
 public:
  void offer(double value, uint8_t fraction_digits, uint64_t freq) {
    if (best_.size() == 3 && freq < best_.back().freq) return;
    Entry candidate{freq, {}, 0};
    candidate.size = write_plain(value, fraction_digits, candidate.room).size();
    keep_leader(best_, candidate, [](const Entry& a, const Entry& b) {
      return top_value_before(
          a.freq, [&] { return a.text(); }, b.freq, [&] { return b.text(); });
    });
  }

  std::vector<TopValue> take() const {
    std::vector<TopValue> top;
    for (const Entry& entry : best_) top.push_back({std::string(entry.text()), entry.freq});
    return top;
  }

 private:
  struct Entry {
    uint64_t freq;
    char room[kPlainTextRoom];
    size_t size;
    std::string_view text() const { return {room, size}; }
  };
  std::vector<Entry> best_;
};

// Counts the distinct plain numbers of one group: an open-addressing table that grows at
// 70 % load, as DistinctCounter's.
class PlainCounter {
 public:
  PlainCounter() : slots_(1024) {}

  void add(double value, uint8_t fraction_digits, uint64_t hash) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const size_t mask = slots_.size() - 1;
    for (size_t at = static_cast<uint32_t>(hash) & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (!slot.used) {
        slot = {bits, 1, fraction_digits, true};
        if (++used_ * 10 > slots_.size() * 7) grow();
        return;
      }
      if (slot.bits == bits && slot.fraction_digits == fraction_digits) {
        ++slot.count;
        return;
      }
    }
  }

  uint64_t distinct() const { return used_; }

  // Empties the table, keeping its room: a core counts group after group in one table, as
  // a fresh one each time would be memory the system has to hand out anew.
  void clear() {
    std::fill(slots_.begin(), slots_.end(), Slot{});
    used_ = 0;
  }

  // Makes room for `distinct` numbers at once, sparing the doublings on the way.
  void expect(size_t distinct) {
    while (distinct * 10 > slots_.size() * 7) grow();
  }

  // The first three in top order.
  std::vector<TopValue> leaders() const {
    PlainLeaders best;
    for (const Slot& slot : slots_) {
      if (slot.used) best.offer(std::bit_cast<double>(slot.bits), slot.fraction_digits, slot.count);
    }
    return best.take();
  }

 private:
  struct Slot {
    uint64_t bits = 0;
    uint32_t count = 0;
    uint8_t fraction_digits = 0;
    bool used = false;
  };

  void grow() {
    grow_table(
        slots_, [](const Slot& slot) { return slot.used; },
        [](const Slot& slot) {
          return static_cast<uint32_t>(
              plain_hash(std::bit_cast<double>(slot.bits), slot.fraction_digits));
        });
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// Plain numbers a group holds at most when its values are all distinct: a table of this
// many fits a core's cache, and one a core at a time is a few megabytes.
constexpr size_t kPlainValuesPerGroup = 16384;

// The distinct count and the leaders of the plain numbers among `numbers` (a value whose
// mark in `digits` is kNotPlain or kBlankCell is left out), without a key per value: each piece of
// the values is put in place into groups by the numbers' hashes, and each group (its part of every
// piece) is counted on its own. Reorders both lists alike.
std::pair<uint64_t, std::vector<TopValue>> count_plain(std::span<double> numbers,
                                                       std::span<uint8_t> digits) {
  const util::Ranges pieces = util::split_ranges(numbers.size(), kMinRowsPerThread);
  const size_t groups = std::max<size_t>(1, numbers.size() / kPlainValuesPerGroup);
  // The values not plain and the blanks go last, in a group of their own that is not
  // counted.
  const size_t bounds_per_piece = groups + 2;
  std::vector<size_t> bounds(pieces.size() * bounds_per_piece);
  auto group_of = [&](size_t at) {
    if (digits[at] == kNotPlain || digits[at] == kBlankCell) return groups;
    return static_cast<size_t>(((plain_hash(numbers[at], digits[at]) >> 32) * groups) >> 32);
  };
  util::run_ranges(pieces, [&](size_t piece, size_t begin, size_t end) {
    size_t* const bound = &bounds[piece * bounds_per_piece];
    std::vector<size_t> next(groups + 1);
    for (size_t at = begin; at < end; ++at) ++next[group_of(at)];
    size_t start = begin;
    for (size_t group = 0; group <= groups; ++group) {
      bound[group] = start;
      start += next[group];
      next[group] = bound[group];
    }
    bound[groups + 1] = end;
    // Each swap puts one value where its group is filled: every value moves once at most.
    for (size_t group = 0; group <= groups; ++group) {
      while (next[group] < bound[group + 1]) {
        const size_t at = next[group];
        const size_t home = group_of(at);
        if (home == group) {
          ++next[group];
          continue;
        }
        std::swap(numbers[at], numbers[next[home]]);
        std::swap(digits[at], digits[next[home]]);
        ++next[home];
      }
    }
  });
  std::vector<uint64_t> distinct(groups);
  std::vector<std::vector<TopValue>> leaders(groups);
  const size_t threads = pieces.size() > 1 ? util::core_count() : 1;
  std::vector<PlainCounter> counters(std::min(groups, threads));
  util::run_indices(groups, threads, [&](size_t group, size_t worker) {
    PlainCounter& counter = counters[worker];
    counter.clear();
    size_t values = 0;
    for (size_t piece = 0; piece < pieces.size(); ++piece) {
      values +=
          bounds[piece * bounds_per_piece + group + 1] - bounds[piece * bounds_per_piece + group];
    }
    // After a sample, the table is sized for the distinct numbers the sample suggests.
    constexpr size_t kSample = 1024;
    size_t seen = 0;
    for (size_t piece = 0; piece < pieces.size(); ++piece) {
      const size_t* const bound = &bounds[piece * bounds_per_piece];
      for (size_t at = bound[group]; at < bound[group + 1]; ++at) {
        counter.add(numbers[at], digits[at], plain_hash(numbers[at], digits[at]));
        if (++seen == kSample && values > 2 * kSample) {
          counter.expect(values * counter.distinct() / kSample);
        }
      }
    }
    distinct[group] = counter.distinct();
    leaders[group] = counter.leaders();
  });
  uint64_t unique = 0;
  std::vector<TopValue> top;
  for (size_t group = 0; group < groups; ++group) {
    unique += distinct[group];
    for (const TopValue& leader : leaders[group]) keep_leader(top, leader, compare_top_values);
  }
  return {unique, top};
}

// How the numbers (blanks left out) go in range order: never falling or never rising, as in
// a table sorted by the column, or neither. Numbers all equal count as rising.
enum class Trend { kNeither, kRising, kFalling };

Trend trend_of(std::span<const double> numbers, std::span<const uint8_t> digits) {
  struct Part {
    bool any = false;
    bool rises = true;
    bool falls = true;
    double first = 0;
    double last = 0;
  };
  const util::Ranges pieces = util::split_ranges(numbers.size(), kMinRowsPerThread);
  std::vector<Part> parts(pieces.size());
  util::run_ranges(pieces, [&](size_t piece, size_t begin, size_t end) {
    Part& part = parts[piece];
    for (size_t at = begin; at < end; ++at) {
      if (digits[at] == kBlankCell) continue;
      const double number = numbers[at];
      if (part.any) {
        part.rises = part.rises && !(number < part.last);
        part.falls = part.falls && !(number > part.last);
        if (!part.rises && !part.falls) return;  // the usual answer, found at once
      } else {
        part.any = true;
        part.first = number;
      }
      part.last = number;
    }
  });
  bool rises = true;
  bool falls = true;
  const Part* before = nullptr;
  for (const Part& part : parts) {
    if (!part.any) continue;
    rises = rises && part.rises && !(before && part.first < before->last);
    falls = falls && part.falls && !(before && part.first > before->last);
    before = &part;
  }
  return rises ? Trend::kRising : falls ? Trend::kFalling : Trend::kNeither;
}

// The values at ranks `lower` and `upper` of the numbers in ascending order (a zero as +0,
// blanks left out), for numbers that never fall in range order (or never rise: `falling`),
// which a stable sort leaves where they are (or reverses, equal numbers aside).
std::pair<double, double> ranked_in_place(std::span<const double> numbers,
                                          std::span<const uint8_t> digits, size_t count,
                                          size_t lower, size_t upper, bool falling) {
  const size_t want[2] = {falling ? count - 1 - lower : lower, falling ? count - 1 - upper : upper};
  double found[2] = {0, 0};
  size_t seen = 0;
  for (size_t at = 0; at < numbers.size() && seen <= std::max(want[0], want[1]); ++at) {
    if (digits[at] == kBlankCell) continue;
    if (seen == want[0]) found[0] = numbers[at] + 0.0;  // -0 + 0 is +0
    if (seen == want[1]) found[1] = numbers[at] + 0.0;
    ++seen;
  }
  return {found[0], found[1]};
}

// count_plain for numbers where equal ones lie together (a column whose numbers never fall
// or never rise in range order): each run of equal numbers is counted as it passes, its
// texts told apart by the sign (of a zero) and the fraction digits.
std::pair<uint64_t, std::vector<TopValue>> count_plain_runs(std::span<const double> numbers,
                                                            std::span<const uint8_t> digits) {
  constexpr size_t kForms = kPlainDigits + 1;
  uint64_t tally[2 * kForms] = {};  // by sign, then fraction digits
  uint32_t held = 0;                // the forms the run holds, a bit each
  double run = 0;
  uint64_t unique = 0;
  PlainLeaders leaders;
  auto close_run = [&] {
    for (; held != 0; held &= held - 1) {
      const auto form = static_cast<size_t>(std::countr_zero(held));
      const double magnitude = std::fabs(run);
      ++unique;
      leaders.offer(form >= kForms ? -magnitude : magnitude, static_cast<uint8_t>(form % kForms),
                    tally[form]);
      tally[form] = 0;
    }
  };
  for (size_t at = 0; at < numbers.size(); ++at) {
    if (digits[at] == kBlankCell || digits[at] == kNotPlain) continue;
    const double number = numbers[at];
    if (number != run) close_run();  // a new run: the numbers go one way only
    run = number;
    const size_t form = (std::signbit(number) ? kForms : 0) + digits[at];
    ++tally[form];
    held |= uint32_t{1} << form;
  }
  close_run();
  return {unique, leaders.take()};
}

// Values met in a random order of their places (a pass in memory order after a sort), each
// stored in the block of kBlockPlaces places it belongs to rather than at its place: that
// would miss the caches for nearly every value once the lists outgrow them. Every block's
// values, from every piece of the pass, lie where the block's places are, each with its
// offset in the block beside it, so putting a block in order (settle) touches only memory
// that stays in the core's cache. The places must be each of [0, size) once.
class PlaceBlocks {
 public:
  static constexpr int kBlockBits = 16;
  static constexpr size_t kBlockPlaces = size_t{1} << kBlockBits;

  PlaceBlocks(std::span<const uint32_t> places, util::Ranges pieces)
      : blocks_((places.size() + kBlockPlaces - 1) / kBlockPlaces),
        next_(pieces.size() * blocks_),
        offsets_(places.size()) {
    util::run_ranges(pieces, [&](size_t piece, size_t begin, size_t end) {
      size_t* const count = &next_[piece * blocks_];
      for (size_t at = begin; at < end; ++at) ++count[places[at] >> kBlockBits];
    });
    // Block by block, and within a block piece by piece.
    for (size_t block = 0; block < blocks_; ++block) {
      size_t start = block * kBlockPlaces;
      for (size_t piece = 0; piece < pieces.size(); ++piece) {
        const size_t count = next_[piece * blocks_ + block];
        next_[piece * blocks_ + block] = start;
        start += count;
      }
    }
  }

  // Where the value at `place`, met by `piece`, is stored until settle.
  size_t slot(size_t piece, uint32_t place) {
    size_t& next = next_[piece * blocks_ + (place >> kBlockBits)];
    offsets_[next] = static_cast<uint16_t>(place & (kBlockPlaces - 1));
    return next++;
  }

  // Puts every value at its place, in both lists alike.
  void settle(std::span<double> numbers, std::span<uint8_t> marks) {
    const size_t threads = util::worthwhile_threads(numbers.size(), kMinRowsPerThread);
    struct Room {
      std::vector<double> numbers;
      std::vector<uint8_t> marks;
    };
    std::vector<Room> rooms(std::min(blocks_, threads));
    util::run_indices(blocks_, threads, [&](size_t block, size_t worker) {
      const size_t begin = block * kBlockPlaces;
      const size_t end = std::min(numbers.size(), begin + kBlockPlaces);
      Room& room = rooms[worker];
      room.numbers.assign(numbers.begin() + begin, numbers.begin() + end);
      room.marks.assign(marks.begin() + begin, marks.begin() + end);
      for (size_t at = begin; at < end; ++at) {
        numbers[begin + offsets_[at]] = room.numbers[at - begin];
        marks[begin + offsets_[at]] = room.marks[at - begin];
      }
    });
    release(offsets_);
  }

 private:
  size_t blocks_;
  std::vector<size_t> next_;  // piece-major: the next slot of each block
  std::vector<uint16_t, rows::DefaultInitAllocator<uint16_t>> offsets_;
};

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
  // Each value's number at its place in the range, and beside it its fraction digits when
  // its text is plain (such a text is counted by its number, with no key of its own), or a
  // mark.
  std::vector<double, rows::DefaultInitAllocator<double>> number_at;
  std::vector<uint8_t, rows::DefaultInitAllocator<uint8_t>> digits_at;

  // One pass, a piece of the range per thread: each value to count keyed into its
  // partition, with the numbers at their places when `numbers`. That pass ends as soon as
  // a value is no number, on every thread, answering false: the column is text.
  const size_t pieces = util::worthwhile_threads(rows, kMinRowsPerThread);
  const size_t partitions = pieces > 1 ? pieces * kPartitionsPerPiece : 1;
  Partitioned keyed(pieces, partitions);
  std::optional<PlaceBlocks> blocks;
  auto pass = [&](bool numbers) {
    std::vector<uint64_t> values(pieces);
    std::atomic<bool> text_met = false;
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
        if (numbers && text_met.load(std::memory_order_relaxed)) break;
        const auto place = static_cast<Position>(at);
        const std::string_view cell = text_at(place);
        // In memory order the places are met at random: each goes to its block first.
        const size_t position = !numbers ? 0 : blocks ? blocks->slot(piece, order.rows[at]) : at;
        if (text::is_blank(cell)) {
          if (numbers) {
            number_at[position] = 0;  // never read, but moved with the others
            digits_at[position] = kBlankCell;
          }
          continue;
        }
        ++count;
        if (numbers) {
          const uint8_t digits = read_plain(cell, number_at[position]);
          digits_at[position] = digits;
          if (digits != kNotPlain) continue;
          const std::optional<double> number = parse_number(cell);
          if (!number) {
            text_met = true;
            break;
          }
          number_at[position] = *number;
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
      }
      if (!spilled) spill();
      values[piece] = count;
    });
    if (text_met) return false;
    for (const uint64_t count : values) stats.count += count;
    return true;
  };
  bool all_numbers = false;
  if (!force_text) {
    number_at.resize(rows);
    digits_at.resize(rows);
    if (!order.empty()) blocks.emplace(std::span(order.rows), util::Ranges{rows, pieces});
    all_numbers = pass(true);
    if (blocks) {
      if (all_numbers) blocks->settle(number_at, digits_at);
      blocks.reset();
    }
    if (!all_numbers) {
      // A text column: counted as if it had never been taken for numbers.
      release(number_at);
      release(digits_at);
      keyed = Partitioned(pieces, partitions);
    }
  }
  if (!all_numbers) pass(false);
  stats.missing = rows - stats.count;
  stats.numeric = all_numbers && stats.count > 0;
  if (!stats.numeric) {
    std::tie(stats.unique, stats.top) = count_distinct(keyed, text_at, [] {});
    return stats;
  }

  // What needs range order is done while the texts that are not plain are counted and
  // the median's values are found on the other cores.
  const std::span<const double> numbers(number_at.data(), rows);
  const std::span<const uint8_t> digits(digits_at.data(), rows);
  const auto count = static_cast<size_t>(stats.count);
  const MedianPlaces ranks = median_places(count);
  // After a sort by this column equal numbers lie together: they are counted run by run,
  // and the median is where it lies.
  const Trend trend = trend_of(numbers, digits);
  MedianPlaces places;
  std::pair<double, double> median_values;
  auto in_order = [&] {
    util::run_indices(2, 2, [&](size_t job, size_t) {
      if (job == 0) {
        places = ordered_summary(numbers, digits, count, stats);
      } else if (trend == Trend::kNeither) {
        median_values = order_statistics(numbers, digits, ranks.lower, ranks.upper);
      } else {
        median_values = ranked_in_place(numbers, digits, count, ranks.lower, ranks.upper,
                                        trend == Trend::kFalling);
      }
    });
  };
  std::tie(stats.unique, stats.top) = count_distinct(keyed, text_at, in_order);
  median(median_values, places, count, stats);
  // The order of the numbers is of no more use.
  const auto [plain_unique, plain_top] =
      trend == Trend::kNeither ? count_plain(std::span<double>(number_at.data(), rows),
                                             std::span<uint8_t>(digits_at.data(), rows))
                               : count_plain_runs(numbers, digits);
  // A plain text never equals one that is not: the two counts add up.
  stats.unique += plain_unique;
  for (const TopValue& leader : plain_top) keep_leader(stats.top, leader, compare_top_values);
  return stats;
}

std::optional<PlainNumber> read_plain_number(std::string_view text) {
  PlainNumber number;
  const uint8_t digits = read_plain(text, number.value);
  if (digits == kNotPlain) return std::nullopt;
  number.fraction_digits = digits;
  return number;
}

std::string plain_text(PlainNumber number) {
  char room[kPlainTextRoom];
  return std::string(write_plain(number.value, number.fraction_digits, room));
}

}  // namespace rowlark::stats
