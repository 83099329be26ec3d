#include "rows/row_store.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

#include "rows/page_size.h"
#include "rows/row_arena.h"
#include "util/parallel.h"

namespace rowlark::rows {

void BlockAllocator::new_block(size_t bytes) {
  // Large blocks, so that a big load maps few regions.
  size_t size = std::max(next_block_, bytes);
  next_block_ = std::min(kBlockBytes, next_block_ * 2);
  blocks_.emplace_back(size);
  cursor_ = reinterpret_cast<std::byte*>(blocks_.back().data());
  left_ = size;
}

namespace {

// Where a row's record and texts go when we write them ourselves: the record, then the
// texts one separator apart.
struct RowLayout {
  size_t text_bytes = 0;
  size_t offset_bytes = 2;  // 1 when the texts fit in a byte's offsets, 4 past 16 bits
  size_t record_bytes = 0;
  size_t total() const { return record_bytes + text_bytes; }
};

template <typename Cells>
RowLayout layout_of(const Cells& cells) {
  RowLayout layout;
  for (const auto& cell : cells) layout.text_bytes += cell.size();
  if (!cells.empty()) layout.text_bytes += cells.size() - 1;
  // Past these a record cannot address its cells.
  if (cells.size() > kMaxRecordCells || layout.text_bytes > std::numeric_limits<uint32_t>::max()) {
    throw std::bad_alloc();
  }
  // Most rows of most tables are short: a byte an offset, as the reader lays them out.
  layout.offset_bytes = layout.text_bytes <= 0xff ? 1 : layout.text_bytes <= 0xffff ? 2 : 4;
  layout.record_bytes = kRecordHeaderBytes + cells.size() * layout.offset_bytes;
  return layout;
}

template <typename Cells>
RowHandle write_row_at(char* memory, const RowLayout& layout, const Cells& cells, uint32_t flags) {
  auto* record = reinterpret_cast<RowRecord*>(memory);
  char* text = memory + layout.record_bytes;
  record->data = text;
  const uint32_t width = layout.offset_bytes == 1   ? kNarrowOffsets
                         : layout.offset_bytes == 4 ? kWideOffsets
                                                    : 0;
  record->count_and_width = static_cast<uint32_t>(cells.size()) | width | flags;
  char* offsets = memory + kRecordHeaderBytes;
  size_t position = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) text[position++] = ',';
    const auto& cell = cells[i];
    if (!cell.empty()) std::memcpy(text + position, cell.data(), cell.size());
    position += cell.size();
    if (layout.offset_bytes == 1) {
      offsets[i] = static_cast<char>(static_cast<uint8_t>(position));
    } else if (layout.offset_bytes == 4) {
      const auto end = static_cast<uint32_t>(position);
      std::memcpy(offsets + 4 * i, &end, 4);
    } else {
      const auto end = static_cast<uint16_t>(position);
      std::memcpy(offsets + 2 * i, &end, 2);
    }
  }
  return record;
}

// A record in an allocation of its own.
template <typename Cells>
RowHandle make_own_row(const Cells& cells) {
  const RowLayout layout = layout_of(cells);
  void* memory = std::malloc(layout.total());
  if (!memory) throw std::bad_alloc();
  return write_row_at(static_cast<char*>(memory), layout, cells, kOwnAllocation);
}

}  // namespace

RowHandle BlockAllocator::write_row(std::span<const std::string_view> cells) {
  const RowLayout layout = layout_of(cells);
  return write_row_at(static_cast<char*>(allocate(layout.total())), layout, cells, 0);
}

void BlockAllocator::absorb(BlockAllocator&& other) {
  // Keep our current block as the one we allocate from; the other's become read-only.
  for (auto& block : other.blocks_) blocks_.insert(blocks_.begin(), std::move(block));
  other.blocks_.clear();
  other.cursor_ = nullptr;
  other.left_ = 0;
}

namespace {

// glibc's heap raises the size from which it maps a block of its own each time such a block
// is freed (up to 32 MiB), after which the buffers of megabytes that every pass over a large
// table makes stay in its free lists once freed: a session of passes ends up holding hundreds
// of megabytes it no longer uses. A fixed size, the one from which this allocator maps its
// own memory, sends every large buffer's memory back when it is freed.
#ifdef __GLIBC__
[[maybe_unused]] const bool kFixedMapThreshold =
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeAllocationBytes)) == 1;
#endif

}  // namespace

void* allocate_large(size_t bytes) {
  if (bytes < kLargeAllocationBytes) {
    void* memory = std::malloc(bytes ? bytes : 1);
    if (!memory) throw std::bad_alloc();
    return memory;
  }
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  // Huge pages only where the machine shows they pay: elsewhere the kernel may stop to
  // compact memory for them when the buffer is first written, which made the handle
  // vector's one copy on the first added row several times slower than small pages.
  advise_page_size(memory, bytes);
  return memory;
}

void release_large(void* memory, size_t bytes) noexcept {
  if (!memory) return;
  if (bytes < kLargeAllocationBytes) {
    std::free(memory);
  } else {
    munmap(memory, bytes);
  }
}

void discard_large(void* memory, size_t bytes, size_t from, size_t to) noexcept {
  if (!memory || bytes < kLargeAllocationBytes) return;
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(memory);
  const uintptr_t begin = (start + from + page - 1) / page * page;
  const uintptr_t end = (start + std::min(to, bytes)) / page * page;
  if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

TextBuffer::TextBuffer(size_t size) : size_(size), mapped_(size + kSlack) {
  // A small buffer comes from the heap: a mapping of its own for every small file or
  // block would cost more than the bytes. A large one gets the page size chosen for this
  // machine (see allocate_large): where compaction stalls, memory the system took back a
  // while ago faults in several times slower as huge pages than as small ones (a 1 GB
  // file's buffer took seconds instead of a tenth); where faults are dear, huge pages are
  // the faster.
  void* memory = allocate_large(mapped_);
  data_ = static_cast<char*>(memory);
}

TextBuffer::~TextBuffer() { release_large(data_, mapped_); }

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
  if (this != &other) {
    release_large(data_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

HeldRows::~HeldRows() { release(); }

HeldRows::HeldRows(HeldRows&& other) noexcept
    : lists_(std::move(other.lists_)),
      arenas_(std::move(other.arenas_)),
      arena_records_(std::exchange(other.arena_records_, 0)) {
  other.lists_.clear();
  other.arenas_.clear();
}

HeldRows& HeldRows::operator=(HeldRows&& other) noexcept {
  if (this != &other) {
    release();
    lists_ = std::move(other.lists_);
    arenas_ = std::move(other.arenas_);
    arena_records_ = std::exchange(other.arena_records_, 0);
    other.lists_.clear();
    other.arenas_.clear();
  }
  return *this;
}

void HeldRows::release() noexcept {
  for (const List& list : lists_) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (record_has_own_allocation(list.record(i))) {
        std::free(const_cast<RowRecord*>(list.record(i)));
      }
    }
  }
  lists_.clear();
  arenas_.clear();
  arena_records_ = 0;
}

void HeldRows::List::push_back(size_t row, RowHandle record) {
  const bool wide = row > std::numeric_limits<uint32_t>::max();
  // Room in every vector first, so that nothing is added unless all of it is.
  if (records_.size() == records_.capacity()) {
    const size_t room = std::max<size_t>(16, 2 * records_.size());
    rows_.reserve(room);
    if (!high_.empty()) high_.reserve(room);
    records_.reserve(room);
  }
  if (wide && high_.empty()) {
    high_.reserve(records_.capacity());
    high_.resize(records_.size(), 0);
  }
  rows_.push_back(static_cast<uint32_t>(row));
  if (!high_.empty()) high_.push_back(static_cast<uint32_t>(static_cast<uint64_t>(row) >> 32));
  records_.push_back(record);
}

void HeldRows::add(size_t list, size_t row, RowHandle record) {
  try {
    lists_[list].push_back(row, record);
  } catch (...) {
    std::free(const_cast<RowRecord*>(record));
    throw;
  }
}

size_t HeldRows::size() const {
  size_t count = 0;
  for (const auto& list : lists_) count += list.size();
  return count;
}

RowStore::RowStore() : arena_(std::make_shared<RowArena>()) {}

RowStore::~RowStore() { release_all(); }

RowStore::RowStore(RowStore&& other) noexcept
    : arena_(std::move(other.arena_)),
      other_arenas_(std::move(other.other_arenas_)),
      rows_(std::move(other.rows_)),
      owned_(std::exchange(other.owned_, 0)),
      min_cells_(std::exchange(other.min_cells_, 0)),
      arena_rows_(std::exchange(other.arena_rows_, 0)),
      arena_counted_(std::exchange(other.arena_counted_, false)),
      memory_order_(std::move(other.memory_order_)) {
  other.rows_.clear();
}

RowStore& RowStore::operator=(RowStore&& other) noexcept {
  if (this != &other) {
    release_all();
    arena_ = std::move(other.arena_);
    other_arenas_ = std::move(other.other_arenas_);
    rows_ = std::move(other.rows_);
    other.rows_.clear();
    owned_ = std::exchange(other.owned_, 0);
    min_cells_ = std::exchange(other.min_cells_, 0);
    arena_rows_ = std::exchange(other.arena_rows_, 0);
    arena_counted_ = std::exchange(other.arena_counted_, false);
    memory_order_ = std::move(other.memory_order_);
    other.memory_order_.reset();
  }
  return *this;
}

void RowStore::release_all() {
  if (owned_ == 0) return;
  for (RowHandle row : rows_) {
    if (record_has_own_allocation(row)) std::free(const_cast<RowRecord*>(row));
  }
  owned_ = 0;
}

void RowStore::count_arena_rows() {
  if (arena_counted_) return;
  arena_rows_ = rows_.size() - owned_;
  arena_counted_ = true;
}

void RowStore::adopt(RowHandle row) {
  if (record_has_own_allocation(row)) ++owned_;
}

void RowStore::release(RowHandle row) {
  // An arena record stays until the arena goes (see reclaim).
  if (!record_has_own_allocation(row)) return;
  std::free(const_cast<RowRecord*>(row));
  --owned_;
}

size_t RowStore::cell_count(size_t row) const {
  return std::max(record_cell_count(rows_[row]), min_cells_);
}

std::vector<std::string> RowStore::copy_row(size_t row) const {
  RowHandle record = rows_[row];
  size_t count = record_cell_count(record);
  std::vector<std::string> cells;
  cells.reserve(count);
  for (size_t i = 0; i < count; ++i) cells.emplace_back(record_cell(record, i));
  if (cells.size() < min_cells_) cells.resize(min_cells_);
  return cells;
}

RowHandle RowStore::make_row(std::span<const std::string_view> cells) {
  return make_own_row(cells);
}

RowHandle RowStore::make_row(std::span<const std::string> cells) { return make_own_row(cells); }

void RowStore::push_back(RowHandle row) { insert(rows_.size(), row); }

void RowStore::insert(size_t pos, RowHandle row) {
  forget_memory_order();
  count_arena_rows();
  try {
    rows_.insert(rows_.begin() + static_cast<ptrdiff_t>(pos), row);
  } catch (...) {
    if (record_has_own_allocation(row)) std::free(const_cast<RowRecord*>(row));
    throw;
  }
  adopt(row);
}

void RowStore::erase(size_t pos) {
  forget_memory_order();
  count_arena_rows();
  RowHandle row = rows_[pos];
  rows_.erase(rows_.begin() + static_cast<ptrdiff_t>(pos));
  release(row);
}

void RowStore::set(size_t pos, RowHandle row) {
  forget_memory_order();
  count_arena_rows();
  RowHandle old = std::exchange(rows_[pos], row);
  adopt(row);
  release(old);
}

namespace {

void add_arena(std::vector<std::shared_ptr<RowArena>>& arenas,
               const std::shared_ptr<RowArena>& arena) {
  if (std::find(arenas.begin(), arenas.end(), arena) == arenas.end()) arenas.push_back(arena);
}

}  // namespace

void RowStore::exchange(HeldRows& held) {
  // Either side may afterwards hold records of any arena either held: both keep all of
  // them (there are rarely more than one or two). Made first, the only part that
  // allocates.
  std::vector<std::shared_ptr<RowArena>> arenas = other_arenas_;
  add_arena(arenas, arena_);
  for (const auto& arena : held.arenas_) add_arena(arenas, arena);
  std::vector<std::shared_ptr<RowArena>> others;
  others.reserve(arenas.size());
  for (const auto& arena : arenas) {
    if (arena != arena_) others.push_back(arena);
  }
  struct Counts {
    size_t owned_in = 0;    // own allocations the store takes
    size_t owned_out = 0;   // and lets go of
    size_t owned_kept = 0;  // held ones whose row is past the end
  };
  std::vector<Counts> counts(held.lists_.size());
  forget_memory_order();
  count_arena_rows();
  // Nothing below fails. Each row is named once, so the lists may be swapped on all cores;
  // after a sort the rows lie anywhere, so each one's handle and record are asked for ahead.
  auto swap_list = [&](size_t k) {
    auto& list = held.lists_[k];
    Counts& count = counts[k];
    for (size_t i = 0; i < list.size(); ++i) {
      if (i + 8 < list.size() && list.row(i + 8) < rows_.size()) {
        __builtin_prefetch(&rows_[list.row(i + 8)]);
      }
      if (i + 4 < list.size() && list.row(i + 4) < rows_.size()) {
        __builtin_prefetch(rows_[list.row(i + 4)]);
      }
      const size_t row = list.row(i);
      RowHandle& record = list.record(i);
      if (row >= rows_.size()) {
        count.owned_kept += record_has_own_allocation(record);
        continue;
      }
      count.owned_in += record_has_own_allocation(record);
      std::swap(record, rows_[row]);
      count.owned_out += record_has_own_allocation(record);
    }
  };
  size_t total = 0;
  for (const auto& list : held.lists_) total += list.size();
  const size_t threads = util::worthwhile_threads(total, size_t{1} << 14);
  try {
    util::run_indices(held.lists_.size(), threads, [&](size_t k, size_t) { swap_list(k); });
  } catch (const std::bad_alloc&) {
    // Only the helper's bookkeeping allocates, before any list is swapped.
    for (size_t k = 0; k < held.lists_.size(); ++k) swap_list(k);
  }
  size_t held_owned = 0;
  for (const Counts& count : counts) {
    owned_ += count.owned_in;
    owned_ -= count.owned_out;
    held_owned += count.owned_out + count.owned_kept;
  }
  held.arena_records_ = held.size() - held_owned;
  held.arenas_ = std::move(arenas);
  other_arenas_ = std::move(others);
}

namespace {
void load_cells(RowHandle record, std::vector<std::string_view>& cells) {
  const size_t count = record_cell_count(record);
  cells.clear();
  for (size_t i = 0; i < count; ++i) cells.push_back(record_cell(record, i));
}

// Rows per part of a whole-table pass below which it stays on one thread, and the first
// block of each part's arena.
constexpr size_t kRowsPerPart = size_t{1} << 14;
constexpr size_t kFirstPassBlock = size_t{64} << 10;

// Replaced rows worth a whole-table pass: at least this many, and more than are live.
constexpr size_t kReclaimRows = size_t{1} << 16;
}  // namespace

void RowStore::set_cell(size_t row, size_t col, std::string_view text) {
  std::vector<std::string_view> cells;
  load_cells(rows_[row], cells);
  if (col >= std::max(cells.size(), min_cells_)) return;
  if (col >= cells.size()) cells.resize(col + 1);
  cells[col] = text;
  set(row, make_own_row(cells));
}

template <typename Transform>
void RowStore::rebuild(const util::Ranges& ranges, Transform&& transform,
                       std::span<HeldRows* const> held) {
  forget_memory_order();
  const size_t count = rows_.size();
  RowHandles fresh(count);
  std::vector<BlockAllocator> allocators;
  allocators.reserve(ranges.size());
  for (size_t k = 0; k < ranges.size(); ++k) allocators.emplace_back(kFirstPassBlock);
  util::run_ranges(ranges, [&](size_t part, size_t first, size_t last) {
    std::vector<std::string_view> cells;
    for (size_t row = first; row < last; ++row) {
      load_cells(rows_[row], cells);
      transform(part, row, cells);
      fresh[row] = allocators[part].write_row(cells);
    }
  });
  // The held lists' arena records, list by list, into new handles put in place only once
  // all are written.
  struct HeldList {
    HeldRows* rows;
    size_t list;
    std::vector<RowHandle> fresh;
  };
  std::vector<HeldList> held_lists;
  for (HeldRows* rows : held) {
    if (rows->arena_records_ == 0) continue;
    for (size_t k = 0; k < rows->lists_.size(); ++k) held_lists.push_back({rows, k, {}});
  }
  std::vector<BlockAllocator> held_allocators;
  if (!held_lists.empty()) {
    const size_t threads = std::min(ranges.size(), held_lists.size());
    held_allocators.reserve(threads);
    for (size_t k = 0; k < threads; ++k) held_allocators.emplace_back(kFirstPassBlock);
    util::run_indices(held_lists.size(), threads, [&](size_t k, size_t worker) {
      HeldList& list = held_lists[k];
      const HeldRows::List& entries = list.rows->lists_[list.list];
      list.fresh.resize(entries.size());
      std::vector<std::string_view> cells;
      for (size_t i = 0; i < entries.size(); ++i) {
        if (record_has_own_allocation(entries.record(i))) {
          list.fresh[i] = entries.record(i);
          continue;
        }
        load_cells(entries.record(i), cells);
        list.fresh[i] = held_allocators[worker].write_row(cells);
      }
    });
  }
  auto arena = std::make_shared<RowArena>();
  for (BlockAllocator& allocator : allocators) arena->allocator().absorb(std::move(allocator));
  for (BlockAllocator& allocator : held_allocators) {
    arena->allocator().absorb(std::move(allocator));
  }
  // Made before anything changes: every held list now keeps the fresh arena alone.
  std::vector<std::vector<std::shared_ptr<RowArena>>> held_arenas;
  held_arenas.reserve(held.size());
  for (size_t k = 0; k < held.size(); ++k) held_arenas.push_back({arena});
  // Nothing below fails: the old rows go only now that every new one is written.
  if (owned_) {
    util::run_ranges(ranges, [&](size_t, size_t first, size_t last) {
      for (size_t row = first; row < last; ++row) {
        if (record_has_own_allocation(rows_[row])) std::free(const_cast<RowRecord*>(rows_[row]));
      }
    });
  }
  for (HeldList& list : held_lists) {
    HeldRows::List& entries = list.rows->lists_[list.list];
    for (size_t i = 0; i < entries.size(); ++i) entries.record(i) = list.fresh[i];
  }
  for (size_t k = 0; k < held.size(); ++k) {
    // A list without arena records needs no arena kept alive.
    if (held[k]->arena_records_ > 0) {
      held[k]->arenas_.swap(held_arenas[k]);
    } else {
      held[k]->arenas_.clear();
    }
  }
  rows_.swap(fresh);
  arena_.swap(arena);
  other_arenas_.clear();
  owned_ = 0;
  arena_rows_ = count;
  arena_counted_ = true;
}

namespace {

// How much a record can hold in its own memory.
struct Room {
  size_t bytes;  // text bytes
  size_t cells;  // offset slots
};

Room room_of(RowHandle record) {
  const size_t count = record_cell_count(record);
  if (record->count_and_width & kSpareSlot) return {record_end(record, count), count + 1};
  return {count ? record_end(record, count - 1) : 0, count};
}

// The fewest text bytes that hold `cells`: an empty cell takes none, any other cell but
// the first one separator byte before it.
size_t least_bytes(const std::vector<std::string_view>& cells) {
  size_t bytes = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (!cells[i].empty()) bytes += cells[i].size() + (i > 0 ? 1 : 0);
  }
  return bytes;
}

bool fits(const Room& room, const std::vector<std::string_view>& cells) {
  return cells.size() <= room.cells && least_bytes(cells) <= room.bytes;
}

// Writes a record's offsets in its own width. Narrow records have at most 255 text bytes
// of room, so every offset written in place stays within a byte.
void put_offset(RowRecord* record, size_t slot, size_t value) noexcept {
  char* offsets = reinterpret_cast<char*>(record) + kRecordHeaderBytes;
  if (record->count_and_width & kNarrowOffsets) {
    offsets[slot] = static_cast<char>(static_cast<uint8_t>(value));
  } else if (record->count_and_width & kWideOffsets) {
    const auto end = static_cast<uint32_t>(value);
    std::memcpy(offsets + 4 * slot, &end, 4);
  } else {
    const auto end = static_cast<uint16_t>(value);
    std::memcpy(offsets + 2 * slot, &end, 2);
  }
}

// Sets the record's cell count, keeping the room it had in a spare slot when one is left.
void finish_in_place(RowRecord* record, const Room& room, size_t count) noexcept {
  uint32_t flags = record->count_and_width & (kWideOffsets | kNarrowOffsets | kOwnAllocation);
  if (count < room.cells) {
    put_offset(record, count, room.bytes);
    flags |= kSpareSlot;
  }
  record->count_and_width = static_cast<uint32_t>(count) | flags;
}

// Writes `cells` (which must not point into the record) over the record's own text and
// offsets.
void write_in_place(RowHandle handle, const Room& room,
                    const std::vector<std::string_view>& cells) noexcept {
  auto* record = const_cast<RowRecord*>(handle);
  char* text = const_cast<char*>(record->data);
  size_t position = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (!cells[i].empty()) {
      if (i > 0) text[position++] = ',';
      std::memcpy(text + position, cells[i].data(), cells[i].size());
      position += cells[i].size();
    }
    put_offset(record, i, position);
  }
  finish_in_place(record, room, cells.size());
}

// Takes cell `index` out of a record longer than that, over its own text and offsets,
// laid out as write_in_place does. Every cell kept lands at or before where it was (a
// stored cell that is not empty always has its separator byte before it), so moving
// them front to back overwrites only what has been read.
void erase_cell_in_place(RowHandle handle, size_t index) noexcept {
  const size_t count = record_cell_count(handle);
  if (count <= index) return;
  const Room room = room_of(handle);
  auto* record = const_cast<RowRecord*>(handle);
  char* text = const_cast<char*>(record->data);
  size_t position = 0;
  size_t slot = 0;
  // The slot before a cell's own may be rewritten already: its old end is kept here.
  uint32_t previous_end = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t end = record_end(record, i);
    const uint32_t begin = i == 0 ? 0 : std::min(previous_end + 1, end);
    previous_end = end;
    if (i == index) continue;
    if (end > begin) {
      if (slot > 0) text[position++] = ',';
      std::memmove(text + position, text + begin, end - begin);
      position += end - begin;
    }
    put_offset(record, slot++, position);
  }
  finish_in_place(record, room, count - 1);
}

// Rows that take more than this share of a table are not given records one by one: the
// whole table is rewritten into a fresh arena instead.
constexpr size_t kMostRowsMovedOut = 8;  // one in eight

}  // namespace

template <typename Change, typename Observe>
void RowStore::change_in_place(const util::Ranges& ranges, Change&& change, Observe&& observe) {
  forget_memory_order();
  count_arena_rows();
  struct Part {
    size_t misfits = 0;
    size_t most_bytes = 0;
    size_t most_cells = 0;
    std::vector<std::pair<size_t, RowHandle>> moved;  // rows that get a record of their own
    size_t moved_from_arena = 0;
    std::string scratch;
    std::vector<std::string_view> cells;
  };
  std::vector<Part> parts(ranges.size());
  // First, with nothing changed yet (so running out of memory leaves the store as it was):
  // which rows fit their own memory, and the room the in-place pass needs.
  util::run_ranges(ranges, [&](size_t k, size_t first, size_t last) {
    Part& part = parts[k];
    std::vector<std::string_view> cells;
    for (size_t row = first; row < last; ++row) {
      load_cells(rows_[row], cells);
      observe(k, cells);
      change(row, cells);
      if (fits(room_of(rows_[row]), cells)) {
        part.most_bytes = std::max(part.most_bytes, least_bytes(cells));
        part.most_cells = std::max(part.most_cells, cells.size() + 1);
      } else {
        ++part.misfits;
      }
    }
  });
  size_t misfits = 0;
  for (const Part& part : parts) misfits += part.misfits;
  if (misfits > rows_.size() / kMostRowsMovedOut) {
    rebuild(ranges,
            [&](size_t, size_t row, std::vector<std::string_view>& cells) { change(row, cells); });
    return;
  }
  try {
    util::run_ranges(ranges, [&](size_t k, size_t first, size_t last) {
      Part& part = parts[k];
      part.scratch.reserve(part.most_bytes);
      part.cells.reserve(part.most_cells);
      if (part.misfits == 0) return;
      part.moved.reserve(part.misfits);
      std::vector<std::string_view> cells;
      for (size_t row = first; row < last; ++row) {
        load_cells(rows_[row], cells);
        change(row, cells);
        if (!fits(room_of(rows_[row]), cells)) part.moved.emplace_back(row, make_own_row(cells));
      }
    });
  } catch (...) {
    for (Part& part : parts) {
      for (auto& moved : part.moved) std::free(const_cast<RowRecord*>(moved.second));
    }
    throw;
  }
  // Nothing below allocates or fails.
  util::run_ranges(ranges, [&](size_t k, size_t first, size_t last) {
    Part& part = parts[k];
    auto moved = part.moved.begin();
    for (size_t row = first; row < last; ++row) {
      if (moved != part.moved.end() && moved->first == row) {
        if (record_has_own_allocation(rows_[row])) {
          std::free(const_cast<RowRecord*>(rows_[row]));
        } else {
          ++part.moved_from_arena;
        }
        rows_[row] = (moved++)->second;
        continue;
      }
      const Room room = room_of(rows_[row]);
      load_cells(rows_[row], part.cells);
      change(row, part.cells);
      // The cells are copied out first: the row is rewritten over its own texts.
      part.scratch.clear();
      for (std::string_view& cell : part.cells) {
        const size_t at = part.scratch.size();
        part.scratch.append(cell);
        cell = std::string_view(part.scratch).substr(at, cell.size());
      }
      write_in_place(rows_[row], room, part.cells);
    }
  });
  for (const Part& part : parts) owned_ += part.moved_from_arena;
}

// The passes below see each record's own cells; where a row reads as longer (min_cells_),
// they write out only the empty cells that the change moves or puts something behind,
// and the rest stay unwritten.

void RowStore::insert_column(size_t index, const TextList& values) {
  const size_t written_empty = std::min(index, min_cells_);
  change_in_place(
      util::split_ranges(rows_.size(), kRowsPerPart),
      [&](size_t row, std::vector<std::string_view>& cells) {
        if (cells.size() < written_empty) cells.resize(written_empty);
        const std::string_view value = row < values.size() ? values[row] : std::string_view();
        cells.insert(cells.begin() + static_cast<ptrdiff_t>(std::min(index, cells.size())), value);
      },
      [](size_t, const std::vector<std::string_view>&) {});
  if (min_cells_) ++min_cells_;
}

void RowStore::erase_in_place(size_t index) noexcept {
  forget_memory_order();
  count_arena_rows();
  auto erase = [&](size_t first, size_t last) {
    for (size_t row = first; row < last; ++row) erase_cell_in_place(rows_[row], index);
  };
  std::atomic<bool> started{false};
  try {
    util::run_ranges(util::split_ranges(rows_.size(), kRowsPerPart),
                     [&](size_t, size_t first, size_t last) {
                       started = true;
                       erase(first, last);
                     });
  } catch (const std::bad_alloc&) {
    // Only the splitting itself allocates, before any part has run; then one thread does it.
    if (!started) erase(0, rows_.size());
  }
  // Every row reading as longer than `index` lost a cell, including those whose record
  // never held it.
  if (min_cells_ > index) --min_cells_;
}

void RowStore::erase_column(size_t index) noexcept { erase_in_place(index); }

TextList RowStore::take_column(size_t index) {
  const auto ranges = util::split_ranges(rows_.size(), kRowsPerPart);
  std::vector<TextList> parts(ranges.size());
  // The texts are collected first, while nothing has changed yet.
  util::run_ranges(ranges, [&](size_t part, size_t first, size_t last) {
    // Sized first from the records' offsets alone: the texts are then copied once, into
    // memory of the size they need, instead of into buffers that keep doubling.
    size_t bytes = 0;
    for (size_t row = first; row < last; ++row) bytes += record_cell(rows_[row], index).size();
    TextList::Builder taken;
    taken.reserve(last - first, bytes);
    for (size_t row = first; row < last; ++row) taken.append(record_cell(rows_[row], index));
    parts[part] = taken.finish();
  });
  erase_in_place(index);
  return TextList::concatenate(std::move(parts));
}

void RowStore::move_column(size_t from, size_t to) {
  if (from == to) return;
  const size_t last = std::max(from, to);
  change_in_place(
      util::split_ranges(rows_.size(), kRowsPerPart),
      [&](size_t, std::vector<std::string_view>& cells) {
        if (cells.size() <= last && min_cells_ > last) cells.resize(last + 1);
        if (cells.size() <= last) return;
        const std::string_view moved = cells[from];
        cells.erase(cells.begin() + static_cast<ptrdiff_t>(from));
        cells.insert(cells.begin() + static_cast<ptrdiff_t>(to), moved);
      },
      [](size_t, const std::vector<std::string_view>&) {});
}

void RowStore::reclaim(std::span<HeldRows* const> held) {
  if (!arena_counted_) return;
  size_t lent = 0;
  for (const HeldRows* rows : held) lent += rows->arena_records_;
  const size_t live = rows_.size() - owned_;
  const size_t used = live + lent;
  const size_t dead = arena_rows_ > used ? arena_rows_ - used : 0;
  if (dead < kReclaimRows || dead <= used) return;
  rebuild(
      util::split_ranges(rows_.size(), kRowsPerPart),
      [](size_t, size_t, std::vector<std::string_view>&) {}, held);
  // The held records now lie in the fresh arena too.
  arena_rows_ += lent;
}

}  // namespace rowlark::rows
