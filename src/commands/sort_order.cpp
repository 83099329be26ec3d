#include "commands/sort_order.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <system_error>

#include "commands/parallel.h"
#include "text/text.h"
#include "text/unicode.h"

namespace rowlark::commands {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal order of magnitude of a number written with the given digits and exponent text
// (the position of its first non-zero digit); used only when the value is out of range.
int64_t magnitude(std::string_view integer, std::string_view fraction, std::string_view exponent) {
  int64_t result = 0;
  size_t first = integer.find_first_not_of('0');
  if (first != std::string_view::npos) {
    result = static_cast<int64_t>(integer.size() - first) - 1;
  } else {
    first = fraction.find_first_not_of('0');
    result = -static_cast<int64_t>(first == std::string_view::npos ? 0 : first) - 1;
  }
  int64_t power = 0;
  bool negative = false;
  size_t i = 0;
  if (i < exponent.size() && (exponent[i] == '+' || exponent[i] == '-')) {
    negative = exponent[i++] == '-';
  }
  // Saturates far beyond every double's range; the digits can be any number.
  for (; i < exponent.size(); ++i)
    power = std::min<int64_t>(power * 10 + (exponent[i] - '0'), 1'000'000);
  return result + (negative ? -power : power);
}

}  // namespace

std::optional<double> read_number(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::string_view body = text.substr(i);
  if (text::ascii_equal_ignore_case(body, "inf") ||
      text::ascii_equal_ignore_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (text::ascii_equal_ignore_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  const size_t integer_begin = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  const std::string_view integer = text.substr(integer_begin, i - integer_begin);
  std::string_view fraction;
  if (i < text.size() && text[i] == '.') {
    const size_t fraction_begin = ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    fraction = text.substr(fraction_begin, i - fraction_begin);
  }
  if (integer.empty() && fraction.empty()) return std::nullopt;
  std::string_view exponent;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    const size_t exponent_begin = ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t digits_begin = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == digits_begin) return std::nullopt;
    exponent = text.substr(exponent_begin, i - exponent_begin);
  }
  if (i != text.size()) return std::nullopt;

  // from_chars takes no plus sign; the syntax above is a subset of what it reads.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  double value = 0;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    const bool overflow = magnitude(integer, fraction, exponent) > 0;
    const double size = overflow ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -size : size;
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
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

// The sort itself. Every ordered row becomes an entry with a 64-bit key: for numbers an
// order-preserving form of the value, for texts the next 8 bytes of the lower-case form
// (big-endian, so that integer order is byte order). Entries are sorted by key with a
// stable radix sort; runs of texts whose 8 bytes agree are sorted again by their next 8
// bytes, and so on. Descending inverts the keys, so equal cells keep their stored order.

constexpr unsigned char fold(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

template <typename Index>
struct Entry {
  uint64_t key;
  Index row;
  uint8_t tail;  // texts: how many bytes the key holds (inverted when descending)
  bool full;     // texts: the key holds 8 bytes, so the text may go on
};

uint64_t number_key(double value, bool ascending) {
  if (value == 0) value = 0;  // -0 and 0 are equal
  const auto bits = std::bit_cast<uint64_t>(value);
  constexpr uint64_t kSign = uint64_t{1} << 63;
  const uint64_t key = (bits & kSign) ? ~bits : bits | kSign;
  return ascending ? key : ~key;
}

// The key of `text` from byte `offset` on (offset <= text.size()). ASCII capitals are
// folded here, so ASCII cells need no lower-case copy; lower-case forms hold none.
template <typename Index>
void set_text_key(Entry<Index>& entry, std::string_view text, size_t offset, bool ascending) {
  const size_t take = std::min<size_t>(text.size() - offset, 8);
  uint64_t key = 0;
  for (size_t i = 0; i < take; ++i) {
    key |= uint64_t{fold(static_cast<unsigned char>(text[offset + i]))} << (56 - 8 * i);
  }
  entry.key = ascending ? key : ~key;
  entry.tail = static_cast<uint8_t>(ascending ? take : 8 - take);
  entry.full = take == 8;
}

// Byte order of the folded texts from `offset` on.
int compare_folded(std::string_view a, std::string_view b, size_t offset) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = offset; i < common; ++i) {
    const unsigned char fa = fold(static_cast<unsigned char>(a[i]));
    const unsigned char fb = fold(static_cast<unsigned char>(b[i]));
    if (fa != fb) return fa < fb ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

template <typename Index>
class EntrySorter {
 public:
  // `texts` (by stored row) is empty in numeric mode.
  EntrySorter(std::span<const std::string_view> texts, bool ascending)
      : texts_(texts), ascending_(ascending) {}

  // Sorts `data` (keys set for offset 0) stably; `scratch` is as long as `data`.
  void sort(std::span<Entry<Index>> data, std::span<Entry<Index>> scratch) const {
    struct Work {
      size_t begin, end, offset;
    };
    std::vector<Work> work{{0, data.size(), 0}};
    while (!work.empty()) {
      const Work item = work.back();
      work.pop_back();
      auto range = data.subspan(item.begin, item.end - item.begin);
      if (range.size() < kSmall) {
        sort_small(range, item.offset);
        continue;
      }
      radix_sort(range, scratch.subspan(item.begin, range.size()));
      if (texts_.empty()) continue;
      for (size_t i = 0; i < range.size();) {
        size_t j = i + 1;
        while (j < range.size() && range[j].key == range[i].key && range[j].tail == range[i].tail)
          ++j;
        if (range[i].full && j - i > 1) {
          const size_t offset = item.offset + 8;
          for (size_t k = i; k < j; ++k) {
            set_text_key(range[k], texts_[range[k].row], offset, ascending_);
          }
          work.push_back({item.begin + i, item.begin + j, offset});
        }
        i = j;
      }
    }
  }

 private:
  static constexpr size_t kSmall = 32;

  void sort_small(std::span<Entry<Index>> range, size_t offset) const {
    if (texts_.empty()) {
      std::stable_sort(range.begin(), range.end(),
                       [](const Entry<Index>& a, const Entry<Index>& b) { return a.key < b.key; });
      return;
    }
    std::stable_sort(range.begin(), range.end(), [&](const Entry<Index>& a, const Entry<Index>& b) {
      const int order = compare_folded(texts_[a.row], texts_[b.row], offset);
      return ascending_ ? order < 0 : order > 0;
    });
  }

  // Least significant digit first: the tail, then the key's bytes from the lowest up.
  // Digits that every entry shares are skipped.
  static void radix_sort(std::span<Entry<Index>> range, std::span<Entry<Index>> scratch) {
    constexpr size_t kDigits = 9;
    auto digit = [](const Entry<Index>& entry, size_t d) -> size_t {
      return d == 0 ? entry.tail : (entry.key >> (8 * (d - 1))) & 0xff;
    };
    std::array<std::array<size_t, 256>, kDigits> counts{};
    for (const Entry<Index>& entry : range) {
      for (size_t d = 0; d < kDigits; ++d) ++counts[d][digit(entry, d)];
    }
    Entry<Index>* source = range.data();
    Entry<Index>* target = scratch.data();
    for (size_t d = 0; d < kDigits; ++d) {
      std::array<size_t, 256>& count = counts[d];
      if (std::find(count.begin(), count.end(), range.size()) != count.end()) continue;
      size_t position = 0;
      for (size_t& c : count) position += std::exchange(c, position);
      for (size_t i = 0; i < range.size(); ++i) target[count[digit(source[i], d)]++] = source[i];
      std::swap(source, target);
    }
    if (source != range.data()) std::copy(source, source + range.size(), range.data());
  }

  std::span<const std::string_view> texts_;
  bool ascending_;
};

// One piece of the key pass: its rows' entries in stored order, and its rows without a
// value and its empty rows, also in stored order.
template <typename Index>
struct KeyedPiece {
  std::vector<Entry<Index>> entries;
  std::vector<Index> unordered;
  std::vector<Index> empty;
  std::string lower;  // lower-case forms of the piece's texts that are not ASCII
};

constexpr size_t kMinPiece = size_t{1} << 16;

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Fills the pieces with number keys; false when a cell makes the column text.
template <typename Index>
bool key_numbers(const rows::RowStore& rows, size_t col, bool ascending,
                 std::vector<KeyedPiece<Index>>& pieces) {
  std::atomic<bool> text{false};
  run_pieces(rows.size(), pieces.size(), [&](size_t p, size_t begin, size_t end) {
    KeyedPiece<Index>& piece = pieces[p];
    piece.entries.reserve(end - begin);
    for (size_t row = begin; row < end; ++row) {
      if ((row & 1023) == 0 && text.load(std::memory_order_relaxed)) return;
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
      piece.entries.push_back({number_key(*value, ascending), static_cast<Index>(row), 0, false});
    }
  });
  return !text.load();
}

// Fills the pieces with text keys and `texts` (by stored row) with each ordered row's
// text: the cell itself when it is ASCII, else its lower-case form in the piece.
template <typename Index>
void key_texts(const rows::RowStore& rows, size_t col, bool ascending,
               std::vector<KeyedPiece<Index>>& pieces, std::vector<std::string_view>& texts) {
  run_pieces(rows.size(), pieces.size(), [&](size_t p, size_t begin, size_t end) {
    KeyedPiece<Index>& piece = pieces[p];
    piece = {};
    piece.entries.reserve(end - begin);
    struct Lowered {
      size_t row, offset, size;
    };
    std::vector<Lowered> lowered;
    for (size_t row = begin; row < end; ++row) {
      const std::string_view cell = rows.cell(row, col);
      if (text::is_blank(cell)) {
        piece.empty.push_back(static_cast<Index>(row));
        continue;
      }
      std::string_view key_text = cell;
      if (!is_ascii(cell)) {
        const size_t offset = piece.lower.size();
        piece.lower += text::lower_case(cell);
        lowered.push_back({row, offset, piece.lower.size() - offset});
        key_text = std::string_view(piece.lower).substr(offset);
      }
      texts[row] = key_text;
      Entry<Index> entry{0, static_cast<Index>(row), 0, false};
      set_text_key(entry, key_text, 0, ascending);
      piece.entries.push_back(entry);
    }
    // The piece's buffer no longer grows: point the rows at their final place.
    for (const Lowered& l : lowered)
      texts[l.row] = std::string_view(piece.lower).substr(l.offset, l.size);
  });
}

// Sorts all pieces' entries into one list. Large lists are first split by the key's top
// 16 bits (stably, in parallel), and the groups are sorted on all cores.
template <typename Index>
std::vector<Entry<Index>> sort_entries(std::vector<KeyedPiece<Index>>& pieces,
                                       const EntrySorter<Index>& sorter) {
  size_t total = 0;
  for (const auto& piece : pieces) total += piece.entries.size();
  std::vector<Entry<Index>> sorted(total);
  if (pieces.size() == 1) {
    std::vector<Entry<Index>>& data = pieces[0].entries;
    sorter.sort(data, sorted);
    return std::move(data);
  }

  constexpr size_t kGroups = size_t{1} << 16;
  auto group_of = [](const Entry<Index>& entry) { return static_cast<size_t>(entry.key >> 48); };
  std::vector<std::vector<size_t>> counts(pieces.size(), std::vector<size_t>(kGroups));
  run_pieces(pieces.size(), pieces.size(), [&](size_t p, size_t, size_t) {
    for (const Entry<Index>& entry : pieces[p].entries) ++counts[p][group_of(entry)];
  });
  std::vector<size_t> group_begin(kGroups + 1);
  size_t position = 0;
  for (size_t g = 0; g < kGroups; ++g) {
    group_begin[g] = position;
    for (auto& piece_counts : counts) position += std::exchange(piece_counts[g], position);
  }
  group_begin[kGroups] = position;
  run_pieces(pieces.size(), pieces.size(), [&](size_t p, size_t, size_t) {
    std::vector<size_t>& next = counts[p];
    for (const Entry<Index>& entry : pieces[p].entries) sorted[next[group_of(entry)]++] = entry;
    pieces[p].entries = {};
  });
  counts = {};

  std::vector<size_t> groups;
  for (size_t g = 0; g < kGroups; ++g) {
    if (group_begin[g + 1] - group_begin[g] > 1) groups.push_back(g);
  }
  // Largest first, so that one big group does not start last.
  std::sort(groups.begin(), groups.end(), [&](size_t a, size_t b) {
    return group_begin[a + 1] - group_begin[a] > group_begin[b + 1] - group_begin[b];
  });
  std::vector<Entry<Index>> scratch(total);
  std::atomic<size_t> next_group{0};
  run_pieces(pieces.size(), pieces.size(), [&](size_t, size_t, size_t) {
    for (size_t i; (i = next_group.fetch_add(1)) < groups.size();) {
      const size_t g = groups[i];
      const size_t begin = group_begin[g];
      const size_t size = group_begin[g + 1] - begin;
      sorter.sort(std::span(sorted).subspan(begin, size), std::span(scratch).subspan(begin, size));
    }
  });
  return sorted;
}

template <typename Index>
std::vector<size_t> sorted_order_with(const rows::RowStore& rows, size_t col, bool ascending) {
  const size_t n = rows.size();
  std::vector<KeyedPiece<Index>> pieces(piece_count(n, kMinPiece));
  std::vector<std::string_view> texts;
  const bool numeric = key_numbers(rows, col, ascending, pieces);
  if (!numeric) {
    texts.resize(n);
    key_texts(rows, col, ascending, pieces, texts);
  }
  const EntrySorter<Index> sorter(texts, ascending);
  const std::vector<Entry<Index>> sorted = sort_entries(pieces, sorter);

  std::vector<size_t> order;
  order.reserve(n);
  for (const Entry<Index>& entry : sorted) order.push_back(entry.row);
  for (const auto& piece : pieces)
    order.insert(order.end(), piece.unordered.begin(), piece.unordered.end());
  for (const auto& piece : pieces)
    order.insert(order.end(), piece.empty.begin(), piece.empty.end());
  return order;
}

}  // namespace

std::vector<size_t> sorted_row_order(const rows::RowStore& rows, size_t col, bool ascending) {
  if (rows.size() <= std::numeric_limits<uint32_t>::max()) {
    return sorted_order_with<uint32_t>(rows, col, ascending);
  }
  return sorted_order_with<uint64_t>(rows, col, ascending);
}

}  // namespace rowlark::commands
