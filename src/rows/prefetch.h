#pragma once
// Asking for a row's bytes ahead of a pass over one column. A sort moves only row handles,
// so afterwards every pass meets the rows' records and texts in random order in memory; the
// bytes are on their way by the time the row is reached when the record is asked for two
// steps ahead and its cell one step ahead.

#include <cstddef>
#include <cstdint>

#include "rows/row_store.h"

namespace rowlark::rows {

inline constexpr size_t kPrefetchRows = 8;

// For a pass at position `at` of [.., end) over column `col`, where `handle_at(i)` gives the
// row handle at position i: asks for the record kPrefetchRows * 2 positions ahead and for the
// cell's text kPrefetchRows ahead. Only a hint: reads nothing past `end`.
template <typename HandleAt>
inline void prefetch_cell_ahead(HandleAt&& handle_at, size_t at, size_t end, size_t col) {
  if (at + 2 * kPrefetchRows < end) __builtin_prefetch(handle_at(at + 2 * kPrefetchRows));
  if (at + kPrefetchRows < end) {
    __builtin_prefetch(RowStore::cell(handle_at(at + kPrefetchRows), col).data());
  }
}

// The processor fetches ahead by itself along memory that a pass reads front to back, but
// only within a 4 KiB page, so each new page would begin with a wait. A pass that meets the
// records and their texts front to back (a table as read, or rows taken in memory order)
// asks, at each row, for the bytes a page past its record and past its text.
inline constexpr size_t kPageAhead = 4096;

inline void prefetch_next_page(RowHandle row) {
  // Addresses past the buffers' ends are only hints: computed as numbers, not as pointers.
  auto ahead = [](const void* at) {
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(at) + kPageAhead);
  };
  __builtin_prefetch(ahead(row));
  __builtin_prefetch(ahead(row->data));
}

// For a visit of rows at random positions, at place `at` of [.., end), where `row_at(i)`
// gives the row at place i (the cells a search found, the rows a change rewrites): asks for
// the row's handle kPrefetchRows * 2 places ahead and for its record kPrefetchRows ahead.
template <typename RowAt>
inline void prefetch_row_ahead(const RowStore& rows, RowAt&& row_at, size_t at, size_t end) {
  if (at + 2 * kPrefetchRows < end)
    __builtin_prefetch(&rows.handles()[row_at(at + 2 * kPrefetchRows)]);
  if (at + kPrefetchRows < end) __builtin_prefetch(rows.handle(row_at(at + kPrefetchRows)));
}

// As prefetch_row_ahead, for a visit that reads the rows' texts as well: a step further
// ahead each, and then the first two cache lines of the text of cell `col_at(i)` at the
// nearest step (the record has arrived by then).
template <typename RowAt, typename ColAt>
inline void prefetch_row_text_ahead(const RowStore& rows, RowAt&& row_at, ColAt&& col_at, size_t at,
                                    size_t end) {
  constexpr size_t k = kPrefetchRows;
  if (at + 3 * k < end) __builtin_prefetch(&rows.handles()[row_at(at + 3 * k)]);
  if (at + 2 * k < end) __builtin_prefetch(rows.handle(row_at(at + 2 * k)));
  if (at + k < end) {
    const char* text = RowStore::cell(rows.handle(row_at(at + k)), col_at(at + k)).data();
    __builtin_prefetch(text);
    __builtin_prefetch(text + 64);
  }
}

}  // namespace rowlark::rows
