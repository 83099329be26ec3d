#include "model/cell_search.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "rows/large_allocator.h"
#include "rows/memory_order.h"
#include "text/needle_finder.h"
#include "text/text.h"
#include "util/parallel.h"

namespace rowlark::model {

namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Rows whose cells are searched as one run of bytes: each row's record and its first
// non-empty cell.
struct RunRow {
  size_t row;
  rows::RowHandle record;
  const char* begin;
};

// Cells further apart than this are searched separately. Bytes between two cells this
// close lie on a page that holds one of them, so reading them is always safe.
constexpr size_t kMaxGap = 8;
constexpr size_t kRunRows = 1024;
constexpr size_t kPrefetchRows = 8;

// Gathers the columns of each row's matches and hands the row on once they are all in
// (a row's matches come together).
class RowMatches {
 public:
  RowMatches(const MatchingRowVisit& visit, size_t part, const rows::RowStore& rows)
      : visit_(visit), part_(part), rows_(rows) {}
  void add(size_t row, size_t col) {
    if (row != row_) {
      flush();
      row_ = row;
    }
    columns_.push_back(col);
  }
  void flush() {
    if (columns_.empty()) return;
    visit_(part_, row_, rows_.handle(row_), columns_);
    columns_.clear();
  }

 private:
  const MatchingRowVisit& visit_;
  size_t part_;
  const rows::RowStore& rows_;
  size_t row_ = static_cast<size_t>(-1);
  std::vector<size_t> columns_;
};

void append(RowMatches& found, size_t row, size_t col) { found.add(row, col); }
void append(std::vector<CellPosition>& found, size_t row, size_t col) {
  found.push_back({row, col});
}
void append(std::vector<uint64_t>& found, size_t row, size_t col) {
  found.push_back(pack_match(row, col));
}

template <typename Found>
class CellFinder {
 public:
  CellFinder(std::string_view needle, bool case_sensitive, Found& found)
      : needle_(needle), case_sensitive_(case_sensitive), found_(found) {}

  // Rows may come in any order. Only the cells the record holds are searched: those past
  // its end are empty, and an empty cell holds nothing.
  void add_row(size_t row, rows::RowHandle record) {
    const size_t count = rows::RowStore::stored_cell_count(record);
    const char* first = nullptr;
    const char* last_end = nullptr;
    bool contiguous = true;
    for (size_t col = 0; col < count; ++col) {
      const std::string_view cell = rows::RowStore::cell(record, col);
      if (cell.empty()) continue;
      if (!first) {
        first = cell.data();
      } else if (!close_after(last_end, cell.data())) {
        contiguous = false;
      }
      last_end = cell.data() + cell.size();
    }
    if (!first) return;  // every cell empty: none holds the needle
    if (!run_.empty() && (!close_after(run_end_, first) || run_.size() == kRunRows)) flush();
    run_.push_back({row, record, first});
    run_end_ = last_end;
    if (!contiguous) flush();  // then each of its cells is its own run
  }

  void flush() {
    if (run_.empty()) return;
    search_run();
    run_.clear();
  }

 private:
  static bool close_after(const char* end, const char* next) {
    return next >= end && static_cast<size_t>(next - end) <= kMaxGap;
  }

  // The cells of run row `i`, fetched when a match first falls into that row.
  void load_row(size_t i) {
    loaded_ = i;
    cells_.clear();
    const rows::RowHandle record = run_[i].record;
    const size_t count = rows::RowStore::stored_cell_count(record);
    for (size_t col = 0; col < count; ++col) cells_.push_back(rows::RowStore::cell(record, col));
  }

  // Whether a match at `at` lies inside `cell` (and, when folding, on its character
  // boundaries).
  bool matches_in(std::string_view cell, const char* at) const {
    const size_t length = needle_.size();
    if (at < cell.data() || static_cast<size_t>(cell.data() + cell.size() - at) < length) {
      return false;
    }
    if (case_sensitive_) return true;
    const char* end = at + length;
    return (at == cell.data() || !is_continuation(*at)) &&
           (end == cell.data() + cell.size() || !is_continuation(*end));
  }

  void search_run() {
    const bool single = run_.size() == 1;
    if (single) {
      // A lone row may be one whose cells do not lie together (no row is stored so
      // today): then each cell is searched by itself.
      load_row(0);
      bool apart = false;
      const char* end = nullptr;
      for (std::string_view cell : cells_) {
        if (cell.empty()) continue;
        if (end && !close_after(end, cell.data())) apart = true;
        end = cell.data() + cell.size();
      }
      if (apart) {
        for (size_t col = 0; col < cells_.size(); ++col) {
          if (text::text_contains(cells_[col], needle_, case_sensitive_)) {
            append(found_, run_[0].row, col);
          }
        }
        return;
      }
    }
    loaded_ = single ? 0 : kNone;
    const char* from = run_.front().begin;
    text::NeedleFinder finder(needle_, case_sensitive_, from, run_end_);
    size_t i = 0;  // the run row that holds `from`
    size_t col = 0;
    while (const char* at = finder.find(from)) {
      while (i + 1 < run_.size() && run_[i + 1].begin <= at) {
        ++i;
        col = 0;
      }
      if (loaded_ != i) load_row(i);
      while (col < cells_.size() && cells_[col].data() + cells_[col].size() <= at) ++col;
      if (col < cells_.size() && matches_in(cells_[col], at)) {
        append(found_, run_[i].row, col);
        // Each cell once: go on with the next cell, or the next row.
        if (++col < cells_.size()) {
          from = cells_[col].data();
        } else if (i + 1 < run_.size()) {
          from = run_[++i].begin;
          col = 0;
        } else {
          return;
        }
        continue;
      }
      from = at + 1;
    }
  }

  static constexpr size_t kNone = static_cast<size_t>(-1);

  std::string_view needle_;
  bool case_sensitive_;
  Found& found_;
  std::vector<RunRow> run_;
  const char* run_end_ = nullptr;
  std::vector<std::string_view> cells_;
  size_t loaded_ = kNone;
};

// The matches of the rows at places [begin, end) of a pass, where row_at(k) and
// record_at(k) give the row at place k and its record.
template <typename Found, typename RowAt, typename RecordAt>
void find_in_pass_into(Found& found, size_t begin, size_t end, RowAt&& row_at, RecordAt&& record_at,
                       std::string_view needle, bool case_sensitive) {
  if (needle.empty()) return;
  CellFinder<Found> finder(needle, case_sensitive, found);
  for (size_t k = begin; k < end; ++k) {
    // Rows that a sort has moved lie anywhere in memory: ask for a row's record, and
    // then for its cells, ahead of the row.
    if (k + 2 * kPrefetchRows < end) __builtin_prefetch(record_at(k + 2 * kPrefetchRows));
    if (k + kPrefetchRows < end) {
      const char* cells = rows::RowStore::cell(record_at(k + kPrefetchRows), 0).data();
      __builtin_prefetch(cells);
      __builtin_prefetch(cells + 64);
    }
    finder.add_row(row_at(k), record_at(k));
  }
  finder.flush();
}

template <typename Found, typename RowAt, typename RecordAt>
Found find_in_pass(size_t begin, size_t end, RowAt&& row_at, RecordAt&& record_at,
                   std::string_view needle, bool case_sensitive) {
  Found found;
  find_in_pass_into(found, begin, end, row_at, record_at, needle, case_sensitive);
  return found;
}

template <typename Found>
Found find_in_rows(const rows::RowStore& rows, size_t begin, size_t end, std::string_view needle,
                   bool case_sensitive) {
  return find_in_pass<Found>(
      begin, end, [](size_t row) { return row; }, [&](size_t row) { return rows.handle(row); },
      needle, case_sensitive);
}

size_t row_of(const CellPosition& match) { return match.row; }
size_t row_of(uint64_t match) { return packed_row(match); }

// The matches of `parts` (each row's matches together in one part, columns ascending, the
// rows in any order) in row-major order: counted per row, each row's are then put at its
// place. Each part is freed as soon as it is placed.
template <typename Found>
Found in_row_order(size_t row_count, std::vector<Found>& parts) {
  size_t total = 0;
  for (const Found& part : parts) total += part.size();
  std::vector<uint32_t, rows::DefaultInitAllocator<uint32_t>> place(row_count);
  const size_t row_pieces = util::worthwhile_threads(row_count, size_t{1} << 16);
  std::vector<size_t> piece_totals(row_pieces);
  util::run_ranges({row_count, row_pieces}, [&](size_t, size_t begin, size_t end) {
    std::fill(place.begin() + static_cast<ptrdiff_t>(begin),
              place.begin() + static_cast<ptrdiff_t>(end), 0u);
  });
  // Each row lies in one part, so the parts count different rows.
  util::run_ranges({parts.size(), parts.size()}, [&](size_t part, size_t, size_t) {
    for (const auto& match : parts[part]) ++place[row_of(match)];
  });
  util::run_ranges({row_count, row_pieces}, [&](size_t piece, size_t begin, size_t end) {
    size_t sum = 0;
    for (size_t row = begin; row < end; ++row) sum += place[row];
    piece_totals[piece] = sum;
  });
  util::run_ranges({row_count, row_pieces}, [&](size_t piece, size_t begin, size_t end) {
    size_t next = 0;
    for (size_t before = 0; before < piece; ++before) next += piece_totals[before];
    for (size_t row = begin; row < end; ++row) {
      const uint32_t here = place[row];
      place[row] = static_cast<uint32_t>(next);
      next += here;
    }
  });
  Found all(total);
  util::run_ranges({parts.size(), parts.size()}, [&](size_t part, size_t, size_t) {
    for (const auto& match : parts[part]) all[place[row_of(match)]++] = match;
    parts[part] = Found();
  });
  return all;
}

// The matches of all rows in one part per piece of the pass, each row's matches together
// with its columns ascending. After a sort the rows are searched in the order of their
// records in memory, where the cells of rows next to each other lie together again
// (`in_memory_order` then; the rows of a part are in any order); else in row order, the
// parts one after the other.
template <typename Found>
std::vector<Found> find_in_parts(const rows::RowStore& rows, std::string_view needle,
                                 bool case_sensitive, bool& in_memory_order) {
  const size_t pieces = util::worthwhile_threads(rows.size(), size_t{1} << 14);
  std::vector<Found> found(pieces);
  const rows::SharedMemoryOrder kept_order = rows::memory_order(rows);
  const rows::MemoryOrder& order = *kept_order;
  in_memory_order = !order.empty() && !needle.empty();
  if (in_memory_order) {
    util::run_ranges({rows.size(), pieces}, [&](size_t piece, size_t begin, size_t end) {
      found[piece] = find_in_pass<Found>(
          begin, end, [&](size_t k) { return static_cast<size_t>(order.rows[k]); },
          [&](size_t k) { return order.handles[k]; }, needle, case_sensitive);
    });
    return found;
  }
  util::run_ranges({rows.size(), pieces}, [&](size_t piece, size_t begin, size_t end) {
    found[piece] = find_in_rows<Found>(rows, begin, end, needle, case_sensitive);
  });
  return found;
}

// The matches of all rows in row-major order. The parts' lists are joined into one of the
// exact size, each part freed as soon as it is copied, so a list of millions of matches is
// never held twice over.
template <typename Found>
Found find_in_all_rows(const rows::RowStore& rows, std::string_view needle, bool case_sensitive) {
  bool in_memory_order = false;
  std::vector<Found> found = find_in_parts<Found>(rows, needle, case_sensitive, in_memory_order);
  size_t total = 0;
  for (const Found& part : found) total += part.size();
  if (in_memory_order) {
    // Matches are placed by 32-bit counts; a longer list is searched again in row order.
    if (total <= std::numeric_limits<uint32_t>::max()) return in_row_order(rows.size(), found);
    util::run_ranges({rows.size(), found.size()}, [&](size_t piece, size_t begin, size_t end) {
      found[piece] = Found();
      found[piece] = find_in_rows<Found>(rows, begin, end, needle, case_sensitive);
    });
  }
  if (found.size() == 1) return std::move(found[0]);
  Found all;
  all.reserve(total);
  for (Found& part : found) {
    all.insert(all.end(), part.begin(), part.end());
    part = Found();
  }
  return all;
}

}  // namespace

std::vector<CellPosition> find_cells(const rows::RowStore& rows, size_t begin, size_t end,
                                     std::string_view needle, bool case_sensitive) {
  return find_in_rows<std::vector<CellPosition>>(rows, begin, end, needle, case_sensitive);
}

std::vector<CellPosition> find_cells(const rows::RowStore& rows, std::string_view needle,
                                     bool case_sensitive) {
  return find_in_all_rows<std::vector<CellPosition>>(rows, needle, case_sensitive);
}

std::vector<std::vector<CellPosition>> find_cells_in_parts(const rows::RowStore& rows,
                                                           std::string_view needle,
                                                           bool case_sensitive) {
  bool in_memory_order = false;
  return find_in_parts<std::vector<CellPosition>>(rows, needle, case_sensitive, in_memory_order);
}

size_t matching_row_parts(const rows::RowStore& rows) {
  return util::worthwhile_threads(rows.size(), size_t{1} << 14);
}

void visit_matching_rows(rows::RowStore& rows, std::string_view needle, bool case_sensitive,
                         const MatchingRowVisit& visit) {
  const size_t pieces = matching_row_parts(rows);
  if (needle.empty()) return;
  rows::SharedMemoryOrder kept_order = rows::memory_order(rows);
  rows.forget_memory_order();
  const bool own = kept_order.use_count() == 1;
  const rows::MemoryOrder& order = *kept_order;
  // Giving pages back writes nothing through the order: no one reads it after this pass.
  auto discard = [](const auto& list, size_t from, size_t to) {
    using Value = std::remove_cvref_t<decltype(list[0])>;
    rows::discard_large(const_cast<Value*>(list.data()), list.capacity() * sizeof(Value),
                        from * sizeof(Value), to * sizeof(Value));
  };
  util::run_ranges({rows.size(), pieces}, [&](size_t piece, size_t begin, size_t end) {
    RowMatches found(visit, piece, rows);
    if (order.empty()) {
      find_in_pass_into(
          found, begin, end, [](size_t row) { return row; },
          [&](size_t row) { return rows.handle(row); }, needle, case_sensitive);
      found.flush();
      return;
    }
    constexpr size_t kChunk = size_t{1} << 14;
    for (size_t from = begin; from < end; from += kChunk) {
      const size_t to = std::min(end, from + kChunk);
      find_in_pass_into(
          found, from, to, [&](size_t k) { return static_cast<size_t>(order.rows[k]); },
          [&](size_t k) { return order.handles[k]; }, needle, case_sensitive);
      if (own) {
        // From the chunk before on, so that a page across two chunks goes back too.
        const size_t back = std::max(begin, from - std::min(from, kChunk));
        discard(order.rows, back, to);
        discard(order.handles, back, to);
      }
    }
    found.flush();
  });
}

std::vector<uint64_t> find_packed_cells(const rows::RowStore& rows, std::string_view needle,
                                        bool case_sensitive) {
  return find_in_all_rows<std::vector<uint64_t>>(rows, needle, case_sensitive);
}

}  // namespace rowlark::model
