#pragma once
// Storage of a document's rows, built for tables of tens of millions of rows.
//
// Cell texts live in large arena blocks (for a loaded file: the file's own bytes,
// unescaped in place). Each row is one compact record holding its cell end offsets;
// the table is a vector of 8-byte row handles, so moving, sorting, inserting and
// deleting rows never copies cell texts. A changed row gets a new record of its own,
// freed as soon as the row changes again or leaves the store. Whole-column changes
// rewrite each row in its own memory where it fits; reclaim() gives back what replaced
// rows left in the arena. The store holds each record exactly once; the only handles kept
// outside it are those it hands over whole in a HeldRows (the history keeps a replace's old
// rows so), which it never changes and which keep their arena alive.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rows/large_allocator.h"
#include "rows/row_record.h"
#include "rows/text_list.h"

namespace rowlark::util {
struct Ranges;
}

namespace rowlark::rows {

using RowHandle = const RowRecord*;  // valid while the store holds it (see reclaim)

// Owner of text bytes and row records; shared by every store that holds its handles.
class RowArena;

// Leaves new elements uninitialised on resize: the loader sizes the handle vector of a
// large table first and fills it from several threads, so zeroing it would only cost a
// pass of page faults on one thread.
template <typename T>
struct DefaultInitAllocator : LargeAllocator<T> {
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

// The rows by the address of their record (see memory_order.h): each row's position
// once, and beside it its handle, so that a pass in this order reads the handles front to
// back too.
struct MemoryOrder {
  std::vector<uint32_t, DefaultInitAllocator<uint32_t>> rows;
  RowHandles handles;  // handles[i] is the handle of row rows[i]

  bool empty() const { return rows.empty(); }
  size_t size() const { return rows.size(); }
};

class RowStore;

// Records a store has let go of, each with the stored row it belongs to (see
// RowStore::exchange): a replace's rows as they were, kept by the history so that undo and
// redo swap records instead of copying texts. The list owns them: a record with an
// allocation of its own is freed with it, and it keeps alive the arenas the others may lie
// in, so no arena the store lets go of (reclaim, a whole-table rewrite) frees what it
// holds.
class HeldRows {
 public:
  // One thread's entries, 12 bytes each: the rows as 32-bit numbers (their high halves
  // apart, once a row needs them: never below 2^32 rows) beside the records.
  class List {
   public:
    size_t size() const { return records_.size(); }
    size_t row(size_t i) const {
      return high_.empty() ? rows_[i] : (size_t{high_[i]} << 32) | rows_[i];
    }
    RowHandle& record(size_t i) { return records_[i]; }
    RowHandle record(size_t i) const { return records_[i]; }
    // Throws std::bad_alloc before adding anything.
    void push_back(size_t row, RowHandle record);

   private:
    std::vector<uint32_t> rows_;
    std::vector<uint32_t> high_;
    std::vector<RowHandle> records_;
  };

  HeldRows() = default;
  ~HeldRows();
  HeldRows(HeldRows&& other) noexcept;
  HeldRows& operator=(HeldRows&& other) noexcept;
  HeldRows(const HeldRows&) = delete;
  HeldRows& operator=(const HeldRows&) = delete;

  // Room for `count` lists of entries, filled by add on as many threads (list k by one).
  void resize(size_t count) { lists_.resize(count); }
  // Takes over a record made by RowStore::make_row for `row` (freeing it should that run out
  // of memory).
  void add(size_t list, size_t row, RowHandle record);

  size_t size() const;
  bool empty() const { return size() == 0; }
  // Every entry, the lists one after the other.
  template <typename Visit>
  void visit(Visit&& visit) const {
    for (const List& list : lists_) {
      for (size_t i = 0; i < list.size(); ++i) visit(list.row(i), list.record(i));
    }
  }
  // Records that lie in an arena (the rest have their own allocation).
  size_t arena_records() const { return arena_records_; }

 private:
  friend class RowStore;
  void release() noexcept;

  std::vector<List> lists_;
  std::vector<std::shared_ptr<RowArena>> arenas_;
  size_t arena_records_ = 0;
};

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
  std::string_view cell(size_t row, size_t col) const { return record_cell(rows_[row], col); }
  // A copy of the row's cells, cell_count(row) of them.
  std::vector<std::string> copy_row(size_t row) const;

  RowHandle handle(size_t row) const { return rows_[row]; }
  // Number of cells a row of this store reads as, from its handle: a record may hold
  // fewer (see append_empty_column), and the cells past its end read as empty. Whatever
  // builds or lays out a row counts its cells with this.
  size_t cell_count(RowHandle row) const { return std::max(record_cell_count(row), min_cells_); }
  // The cell's text, the empty text past the record's end.
  static std::string_view cell(RowHandle row, size_t col) { return record_cell(row, col); }
  // Only the cells the record holds, for a pass that skips empty cells anyway (a search:
  // an empty cell holds nothing); never to build or write a row.
  static size_t stored_cell_count(RowHandle row) { return record_cell_count(row); }

  // Makes a new record holding `cells`, to be handed to push_back, insert or set, which
  // take it over. Touches nothing of the store, so several threads may make rows at once.
  RowHandle make_row(std::span<const std::string_view> cells);
  RowHandle make_row(std::span<const std::string> cells);

  void push_back(RowHandle row);
  void insert(size_t pos, RowHandle row);
  // Removes the row and frees its record.
  void erase(size_t pos);
  // Replaces the row; the record it held is freed.
  void set(size_t pos, RowHandle row);
  // Swaps each held record with the one its row has, so that the list then holds the
  // records the rows had (and keeps their arenas alive). Rows past the end are left as
  // they are. Throws std::bad_alloc before any change when memory runs out.
  void exchange(HeldRows& held);
  void reserve(size_t n) { rows_.reserve(n); }

  // Single-row changes: the row gets a new record. The cell at (row, col) becomes `text`
  // (which may be a view of the row itself); nothing when col is past the row's end.
  void set_cell(size_t row, size_t col, std::string_view text);

  // Whole-column changes: one pass over every row, split among the cores. A row is
  // rewritten in its own memory when the result fits there (taking a cell out always
  // does, and the room it frees is kept for putting one back); the rest get records of
  // their own, or, when that would be most rows, every row goes into a fresh arena. Cell
  // views taken before are invalid afterwards. When memory runs out they throw
  // std::bad_alloc and leave the store as it was.
  //
  // Every row i gets values[i] ("" past the list's end) inserted at min(index, its length).
  void insert_column(size_t index, const TextList& values);
  // Every row, which must hold `width` cells, gets an empty cell at its end. No row is
  // touched: the rows read as one cell longer until a pass rewrites them, so adding a
  // column to a table of millions of rows costs neither a pass nor memory.
  void append_empty_column(size_t width) noexcept { min_cells_ = width + 1; }
  // Removes the cell at `index` from every row longer than `index`, each row in its own
  // memory (which it keeps for a cell to come back), in one pass that cannot fail.
  void erase_column(size_t index) noexcept;
  // As erase_column, and returns the removed texts, one per row ("" for a row that had
  // no such cell). Only collecting them may fail, before any row changes.
  TextList take_column(size_t index);
  // Takes the cell at `from` out and inserts it at `to` (counted after the removal), in
  // every row longer than both.
  void move_column(size_t from, size_t to);

  // Gives back the memory of replaced and deleted rows once it outweighs that of the
  // live ones, by one whole-table pass (so its cost is spread over as many single-row
  // changes as there are rows). Cell views taken before are invalid afterwards. `held` are
  // all the lists this store's records were handed to: what they hold is neither dead nor
  // live, and the pass rewrites their arena records too, so that the old arena is freed.
  void reclaim(std::span<HeldRows* const> held = {});

  // Direct access to the handle vector, for the file reader (which fills it with arena
  // records) and for permutations (sort): every handle must stay in it exactly once.
  RowHandles& handles() {
    forget_memory_order();
    return rows_;
  }
  const RowHandles& handles() const { return rows_; }

  // Used by the file reader: the arena that owns a parsed text buffer and records.
  RowArena& arena() {
    forget_memory_order();
    return *arena_;
  }

  // The memory order kept for the passes to come (see keep_memory_order in
  // memory_order.h), or null. Any change of a handle or a record lets it go, so a kept
  // order always describes the rows as they are.
  std::shared_ptr<const MemoryOrder> kept_memory_order() const { return memory_order_; }
  void keep_memory_order(std::shared_ptr<const MemoryOrder> order) noexcept {
    memory_order_ = std::move(order);
  }
  // Lets the kept order go ahead of a change, so that its memory is free for the change.
  void forget_memory_order() noexcept { memory_order_.reset(); }

  // Rows whose record has an allocation of its own (the rest live in the arena).
  size_t rows_outside_arena() const { return owned_; }

 private:
  // Rewrites every row through `transform(part, row, cells)` into a fresh arena, the rows
  // split into `ranges` parts.
  // The arena records of `held` are rewritten into the fresh arena too.
  template <typename Transform>
  void rebuild(const util::Ranges& ranges, Transform&& transform,
               std::span<HeldRows* const> held = {});
  // Changes every row through `change(row, cells)` in its own memory where the result
  // fits, else into a record of its own (or, when that would be most rows, by rebuild).
  // `observe(part, cells)` sees each row's cells first, before anything changes.
  template <typename Change, typename Observe>
  void change_in_place(const util::Ranges& ranges, Change&& change, Observe&& observe);
  // Takes the cell at `index` out of every row, in place.
  void erase_in_place(size_t index) noexcept;
  // Takes a record over / lets go of one (freeing it when it has its own allocation).
  void adopt(RowHandle row);
  void release(RowHandle row);
  void release_all();
  // Counts the arena's rows the first time a change could make some of them dead.
  void count_arena_rows();

  std::shared_ptr<RowArena> arena_;
  // Other arenas that rows of the store may lie in: records an exchange brought back from
  // an arena the store has since let go of. Emptied by every whole-table rewrite.
  std::vector<std::shared_ptr<RowArena>> other_arenas_;
  RowHandles rows_;
  size_t owned_ = 0;  // rows whose record has its own allocation
  // Every row reads as at least this many cells, the ones past its record's end empty:
  // columns appended since, which no record holds yet.
  size_t min_cells_ = 0;
  size_t arena_rows_ = 0;  // rows the arena held when filled (known at the first change)
  bool arena_counted_ = false;
  std::shared_ptr<const MemoryOrder> memory_order_;
};

}  // namespace rowlark::rows
