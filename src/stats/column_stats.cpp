#include "stats/column_stats.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace rowlark::stats {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes of the White_Space character that `text` begins (or ends) with; 0 when none.
// Cells are UTF-8, so a lead byte found from the end begins a whole character.
size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) return 1;
  if (b0 < 0xC2 || text.size() < 2) return 0;
  const auto b1 = static_cast<unsigned char>(text[1]);
  if (b0 == 0xC2) return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;
  if (text.size() < 3) return 0;
  const auto b2 = static_cast<unsigned char>(text[2]);
  const bool space = (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) ||
                     (b0 == 0xE2 && b1 == 0x80 &&
                      (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) && b2 >= 0x80) ||
                     (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) ||
                     (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80);
  return space ? 3 : 0;
}

size_t trailing_space(std::string_view text) {
  if (text.empty()) return 0;
  const auto last = static_cast<unsigned char>(text.back());
  if (last < 0x80) return leading_space(text.substr(text.size() - 1));
  for (const size_t width : {size_t{2}, size_t{3}}) {
    if (text.size() >= width && leading_space(text.substr(text.size() - width)) == width) {
      return width;
    }
  }
  return 0;
}

// `text` without White_Space at both ends.
std::string_view trim(std::string_view text) {
  while (const size_t width = leading_space(text)) text.remove_prefix(width);
  while (const size_t width = trailing_space(text)) text.remove_suffix(width);
  return text;
}

bool is_blank(std::string_view text) {
  // Most cells begin with a character that is no space: decided by one byte.
  return text.empty() || (leading_space(text) != 0 && trim(text).empty());
}

// Optional sign; digits with an optional point, at least one digit in all; optionally
// "e" or "E", an optional sign and digits.
bool decimal_syntax(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && is_digit(text[i])) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponent_digits = 0;
    while (i < n && is_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == n;
}

// The value of a text in decimal syntax, when it is finite.
std::optional<double> finite_value(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) {
    // from_chars reports an underflow to zero like an overflow; the C library's
    // correctly rounded result tells them apart (0 is finite, infinity is not).
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(digits);
    value = c_locale ? strtod_l(copy.c_str(), nullptr, c_locale) : HUGE_VAL;
  } else if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// Digits only, one or more.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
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
void numeric_summary(std::vector<double>& numbers, ColumnStats& stats) {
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

size_t piece_count(size_t count, size_t min_piece) {
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<size_t>(count / min_piece, 1, cores);
}

// Runs work(piece, begin, end) for the `pieces` parts of [0, count), the first on the
// calling thread; the first exception of any piece is raised here once all have ended
// (one left on a thread would end the program).
template <typename Work>
void run_pieces(size_t count, size_t pieces, Work&& work) {
  auto begin_of = [&](size_t piece) {
    return count / pieces * piece + std::min(piece, count % pieces);
  };
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto guarded = [&](size_t piece) {
    try {
      work(piece, begin_of(piece), begin_of(piece + 1));
    } catch (...) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::vector<size_t> left_over;
  for (size_t piece = 1; piece < pieces; ++piece) {
    try {
      threads.emplace_back(guarded, piece);
    } catch (const std::system_error&) {
      left_over.push_back(piece);  // no thread to be had: run it here
    }
  }
  guarded(0);
  for (const size_t piece : left_over) guarded(piece);
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
}

// A value's text by reference, with its hash. Cells live as long as the document, which
// the caller holds locked.
struct ValueRef {
  const char* data;
  uint32_t size;  // a cell is shorter than 4 GiB: the row records use 32-bit offsets
  uint32_t hash;  // never 0
  std::string_view text() const { return {data, size}; }
};

uint64_t load_bytes(const char* data, size_t size) {
  uint64_t word = 0;
  std::memcpy(&word, data, size);
  return word;
}

// A fast 32-bit hash of a text, never 0 (which marks a blank cell).
uint32_t hash_text(std::string_view text) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  uint64_t hash = text.size() * kMultiplier;
  const char* data = text.data();
  size_t left = text.size();
  for (; left >= 8; data += 8, left -= 8) {
    hash = (hash ^ load_bytes(data, 8)) * kMultiplier;
    hash ^= hash >> 29;
  }
  if (left) hash = (hash ^ load_bytes(data, left)) * kMultiplier;
  // The finaliser of MurmurHash3: every input bit reaches every output bit.
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDull;
  hash ^= hash >> 33;
  hash *= 0xC4CEB9FE1A85EC53ull;
  hash ^= hash >> 33;
  const auto folded = static_cast<uint32_t>(hash ^ (hash >> 32));
  return folded ? folded : 1;
}

ValueRef make_ref(std::string_view text) {
  return {text.data(), static_cast<uint32_t>(text.size()), hash_text(text)};
}

// Partitions take the high bits of the hash, the tables inside them the low ones.
size_t partition_of(uint32_t hash, size_t partitions) {
  return static_cast<size_t>((uint64_t{hash} * partitions) >> 32);
}

// Counts the distinct texts among some values: an open-addressing table of 8-byte slots
// (the first value with the text, and its count) that grows at 70 % load.
class DistinctCounter {
 public:
  explicit DistinctCounter(std::span<const ValueRef> values) : values_(values), slots_(1024) {}

  void add(size_t index) {
    const ValueRef& value = values_[index];
    const size_t mask = slots_.size() - 1;
    for (size_t at = value.hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.first_plus_one == 0) {
        slot = {static_cast<uint32_t>(index + 1), 1};
        if (++used_ * 10 > slots_.size() * 7) grow();
        return;
      }
      const ValueRef& held = values_[slot.first_plus_one - 1];
      if (held.hash == value.hash && held.text() == value.text()) {
        ++slot.count;
        return;
      }
    }
  }

  uint64_t distinct() const { return used_; }

  template <typename Sink>
  void offer_to(Sink& sink) const {
    for (const Slot& slot : slots_) {
      if (slot.first_plus_one) sink.offer(slot.first_plus_one - 1, slot.count);
    }
  }

 private:
  // Indices and counts fit 32 bits while a column has fewer than 2^32 values, which
  // the row handles (8 bytes each) would need 32 GiB to reach.
  struct Slot {
    uint32_t first_plus_one = 0;
    uint32_t count = 0;
  };

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (!slot.first_plus_one) continue;
      size_t at = values_[slot.first_plus_one - 1].hash & mask;
      while (slots_[at].first_plus_one) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }

  std::span<const ValueRef> values_;
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// The first three distinct texts in top order, offered one by one.
class Leaders {
 public:
  explicit Leaders(std::span<const ValueRef> values) : values_(values) {}

  void offer(size_t index, uint64_t freq) {
    auto before = [&](const std::pair<size_t, uint64_t>& a, const std::pair<size_t, uint64_t>& b) {
      if (a.second != b.second) return a.second > b.second;
      return values_[a.first].text() < values_[b.first].text();
    };
    const std::pair<size_t, uint64_t> candidate(index, freq);
    if (best_.size() == 3 && !before(candidate, best_.back())) return;
    if (best_.size() == 3) best_.pop_back();
    best_.insert(std::upper_bound(best_.begin(), best_.end(), candidate, before), candidate);
  }

  const std::vector<std::pair<size_t, uint64_t>>& entries() const { return best_; }

  std::vector<TopValue> take() const {
    std::vector<TopValue> top;
    for (const auto& [index, freq] : best_)
      top.push_back({std::string(values_[index].text()), freq});
    return top;
  }

 private:
  std::span<const ValueRef> values_;
  std::vector<std::pair<size_t, uint64_t>> best_;  // value index, frequency; in top order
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

std::optional<std::string_view> strip_sign(std::string_view text) {
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  return text.substr(1);
}

std::optional<double> parse_number(std::string_view text) {
  const std::string_view trimmed = trim(text);
  const std::string_view unsigned_text = strip_sign(trimmed).value_or(trimmed);
  if (unsigned_text.size() >= 2 && unsigned_text[0] == '0' && is_digit(unsigned_text[1])) {
    return std::nullopt;  // a zero-padded code
  }
  if (decimal_syntax(trimmed)) return finite_value(trimmed);
  if (!thousands_form(unsigned_text)) return std::nullopt;
  std::string plain;
  plain.reserve(trimmed.size());
  for (const char c : trimmed) {
    if (c != ',') plain.push_back(c);
  }
  return finite_value(plain);
}

bool compare_top_values(const TopValue& a, const TopValue& b) {
  if (a.freq != b.freq) return a.freq > b.freq;
  // string_view compares bytes as unsigned char, a prefix first.
  return std::string_view(a.value) < std::string_view(b.value);
}

std::pair<uint64_t, std::vector<TopValue>> top_values(std::span<const std::string_view> values) {
  std::vector<ValueRef> refs;
  refs.reserve(values.size());
  for (const std::string_view value : values) refs.push_back(make_ref(value));
  DistinctCounter counter(refs);
  for (size_t i = 0; i < refs.size(); ++i) counter.add(i);
  Leaders leaders(refs);
  counter.offer_to(leaders);
  return {counter.distinct(), leaders.take()};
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
  auto cell_at = [&](size_t view_row) {
    return rows::RowStore::cell(document.rows.handle(document.stored_row(view_row)), column);
  };

  // Pass 1, a piece of the range per thread: the blank cells, each value's hash (0
  // marks a blank cell), the numbers in range order, and how many values go to each
  // hash partition.
  const size_t pieces = piece_count(rows, kMinRowsPerThread);
  const size_t partitions = pieces;
  std::vector<uint32_t> hashes(rows);
  std::vector<std::vector<double>> numbers(pieces);
  std::vector<std::vector<size_t>> partition_sizes(pieces, std::vector<size_t>(partitions));
  std::atomic<bool> all_numbers = !force_text;
  run_pieces(rows, pieces, [&](size_t piece, size_t begin, size_t end) {
    std::vector<size_t>& sizes = partition_sizes[piece];
    std::vector<double>& piece_numbers = numbers[piece];
    for (size_t at = begin; at < end; ++at) {
      const std::string_view cell = cell_at(range.start + at);
      if (is_blank(cell)) {
        hashes[at] = 0;
        continue;
      }
      const uint32_t hash = hash_text(cell);
      hashes[at] = hash;
      ++sizes[partition_of(hash, partitions)];
      if (all_numbers.load(std::memory_order_relaxed)) {
        if (const std::optional<double> number = parse_number(cell)) {
          piece_numbers.push_back(*number);
        } else {
          all_numbers = false;
        }
      }
    }
  });

  // Pass 2: every value into its partition, pieces in order, then each partition's
  // distinct texts counted and its leaders found on a thread of its own.
  std::vector<size_t> partition_begin(partitions + 1);
  std::vector<std::vector<size_t>> write_at(pieces, std::vector<size_t>(partitions));
  for (size_t partition = 0, next = 0; partition < partitions; ++partition) {
    partition_begin[partition] = next;
    for (size_t piece = 0; piece < pieces; ++piece) {
      write_at[piece][partition] = next;
      next += partition_sizes[piece][partition];
    }
    partition_begin[partition + 1] = next;
  }
  stats.count = partition_begin[partitions];
  stats.missing = rows - stats.count;
  std::vector<ValueRef> refs(stats.count);
  run_pieces(rows, pieces, [&](size_t piece, size_t begin, size_t end) {
    std::vector<size_t>& next = write_at[piece];
    for (size_t at = begin; at < end; ++at) {
      if (hashes[at] == 0) continue;
      const std::string_view cell = cell_at(range.start + at);
      refs[next[partition_of(hashes[at], partitions)]++] = {
          cell.data(), static_cast<uint32_t>(cell.size()), hashes[at]};
    }
  });
  hashes = {};
  std::vector<uint64_t> distinct(partitions);
  std::vector<std::vector<std::pair<size_t, uint64_t>>> leaders(partitions);
  run_pieces(partitions, partitions, [&](size_t partition, size_t, size_t) {
    const std::span<const ValueRef> part(
        refs.data() + partition_begin[partition],
        partition_begin[partition + 1] - partition_begin[partition]);
    DistinctCounter counter(part);
    for (size_t i = 0; i < part.size(); ++i) counter.add(i);
    distinct[partition] = counter.distinct();
    Leaders best(part);
    counter.offer_to(best);
    for (const auto& [index, freq] : best.entries()) {
      leaders[partition].emplace_back(index + partition_begin[partition], freq);
    }
  });
  Leaders overall(refs);
  for (size_t partition = 0; partition < partitions; ++partition) {
    stats.unique += distinct[partition];
    for (const auto& [index, freq] : leaders[partition]) overall.offer(index, freq);
  }
  stats.top = overall.take();

  stats.numeric = all_numbers && stats.count > 0;
  if (stats.numeric) {
    std::vector<double> in_order;
    in_order.reserve(stats.count);
    for (const std::vector<double>& piece_numbers : numbers) {
      in_order.insert(in_order.end(), piece_numbers.begin(), piece_numbers.end());
    }
    numbers = {};
    numeric_summary(in_order, stats);
  }
  return stats;
}

}  // namespace rowlark::stats
