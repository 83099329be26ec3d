#pragma once
// Storage of a document's rows, built for tables of tens of millions of rows.
//
// Cell texts live in large arena blocks (for a loaded file: the file's own bytes,
// unescaped in place). Each row is one compact record holding its cell end offsets;
// the table is a vector of 8-byte row handles, so moving, sorting, inserting and
// deleting rows never copies cell texts. A changed row gets a new record of its own.
// Records are never freed while the store lives, so a handle stays valid for undo.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rowlark::rows {

struct RowRecord;                    // opaque; defined in row_store.cpp
using RowHandle = const RowRecord*;  // stable for the life of the store

// Owner of text bytes and row records; shared by every store that holds its handles.
class RowArena;

// Leaves new elements uninitialised on resize: the loader sizes the handle vector of a
// large table first and fills it from several threads, so zeroing it would only cost a
// pass of page faults on one thread.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

using RowHandles = std::vector<RowHandle, DefaultInitAllocator<RowHandle>>;

class RowStore {
 public:
  RowStore();
  ~RowStore();
  RowStore(RowStore&&) noexcept;
  RowStore& operator=(RowStore&&) noexcept;
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }

  // Number of cells the row holds (the document keeps this equal to its width).
  size_t cell_count(size_t row) const;
  // The cell's text; the empty text past the row's end. `row` must be < size().
  std::string_view cell(size_t row, size_t col) const;
  // A copy of the row's cells as stored (not padded).
  std::vector<std::string> copy_row(size_t row) const;

  RowHandle handle(size_t row) const { return rows_[row]; }
  static size_t cell_count(RowHandle row);
  static std::string_view cell(RowHandle row, size_t col);

  // Makes a new record holding `cells` (owned by this store's arena).
  RowHandle make_row(std::span<const std::string_view> cells);
  RowHandle make_row(std::span<const std::string> cells);

  void push_back(RowHandle row) { rows_.push_back(row); }
  void insert(size_t pos, RowHandle row) { rows_.insert(rows_.begin() + pos, row); }
  RowHandle erase(size_t pos);
  void set(size_t pos, RowHandle row) { rows_[pos] = row; }
  void reserve(size_t n) { rows_.reserve(n); }

  // Whole-row and whole-column changes. Each changed row gets a new record.
  // The cell at (row, col) becomes `text`; nothing when col is past the row's end.
  void set_cell(size_t row, size_t col, std::string_view text);
  // Every row i gets values[i] ("" past its end) inserted at min(index, its length).
  void insert_column(size_t index, std::span<const std::string> values);
  // Removes the cell at `index` from every row longer than `index`.
  void erase_column(size_t index);
  // Takes the cell at `from` out and inserts it at `to` (counted after the removal), in
  // every row longer than both.
  void move_column(size_t from, size_t to);

  // Direct access to the handle vector for whole-table reorders (sort, permutations).
  RowHandles& handles() { return rows_; }
  const RowHandles& handles() const { return rows_; }

  // Used by the file reader: the arena that owns a parsed text buffer and records.
  RowArena& arena() { return *arena_; }

 private:
  std::unique_ptr<RowArena> arena_;
  RowHandles rows_;
};

}  // namespace rowlark::rows
