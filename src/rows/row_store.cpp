#include "rows/row_store.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "rows/row_arena.h"

namespace rowlark::rows {

namespace {
// Large blocks, so that a big load maps few regions.
constexpr size_t kBlockBytes = size_t{32} << 20;
}  // namespace

void BlockAllocator::new_block(size_t bytes) {
  size_t size = std::max(kBlockBytes, bytes);
  blocks_.emplace_back(size);
  cursor_ = reinterpret_cast<std::byte*>(blocks_.back().data());
  left_ = size;
}

void BlockAllocator::absorb(BlockAllocator&& other) {
  // Keep our current block as the one we allocate from; the other's become read-only.
  for (auto& block : other.blocks_) blocks_.insert(blocks_.begin(), std::move(block));
  other.blocks_.clear();
  other.cursor_ = nullptr;
  other.left_ = 0;
}

TextBuffer::TextBuffer(size_t size) : size_(size), mapped_(size + kSlack) {
  void* memory = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  // Small pages, also where the system would use huge ones unasked: memory the system
  // took back a while ago faults in several times slower as huge pages than as small
  // ones (a 1 GB file's buffer took seconds instead of a tenth), and a table's memory
  // is mostly that.
  madvise(memory, mapped_, MADV_NOHUGEPAGE);
  data_ = static_cast<char*>(memory);
}

TextBuffer::~TextBuffer() {
  if (data_) munmap(data_, mapped_);
}

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
  if (this != &other) {
    if (data_) munmap(data_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

RowStore::RowStore() : arena_(std::make_unique<RowArena>()) {}
RowStore::~RowStore() = default;
RowStore::RowStore(RowStore&&) noexcept = default;
RowStore& RowStore::operator=(RowStore&&) noexcept = default;

size_t RowStore::cell_count(size_t row) const { return record_cell_count(rows_[row]); }

std::string_view RowStore::cell(size_t row, size_t col) const {
  return record_cell(rows_[row], col);
}

size_t RowStore::cell_count(RowHandle row) { return record_cell_count(row); }

std::string_view RowStore::cell(RowHandle row, size_t col) { return record_cell(row, col); }

std::vector<std::string> RowStore::copy_row(size_t row) const {
  RowHandle record = rows_[row];
  size_t count = record_cell_count(record);
  std::vector<std::string> cells;
  cells.reserve(count);
  for (size_t i = 0; i < count; ++i) cells.emplace_back(record_cell(record, i));
  return cells;
}

namespace {
template <typename Cells>
RowHandle make_row_from(BlockAllocator& allocator, const Cells& cells) {
  size_t bytes = 0;
  for (const auto& cell : cells) bytes += cell.size() + 1;
  char* data = static_cast<char*>(allocator.allocate(bytes ? bytes : 1));
  std::vector<uint32_t> ends;
  ends.reserve(cells.size());
  size_t position = 0;
  for (const auto& cell : cells) {
    if (!cell.empty()) std::memcpy(data + position, cell.data(), cell.size());
    position += cell.size();
    ends.push_back(static_cast<uint32_t>(position));
    data[position++] = ',';
  }
  return allocator.write_record(data, ends.data(), ends.size(), ends.size());
}
}  // namespace

RowHandle RowStore::make_row(std::span<const std::string_view> cells) {
  return make_row_from(arena_->allocator(), cells);
}

RowHandle RowStore::make_row(std::span<const std::string> cells) {
  return make_row_from(arena_->allocator(), cells);
}

namespace {
std::vector<std::string_view> cells_of(RowHandle record) {
  size_t count = record_cell_count(record);
  std::vector<std::string_view> cells;
  cells.reserve(count + 1);
  for (size_t i = 0; i < count; ++i) cells.push_back(record_cell(record, i));
  return cells;
}
}  // namespace

void RowStore::set_cell(size_t row, size_t col, std::string_view text) {
  std::vector<std::string_view> cells = cells_of(rows_[row]);
  if (col >= cells.size()) return;
  cells[col] = text;
  rows_[row] = make_row(cells);
}

void RowStore::insert_column(size_t index, std::span<const std::string> values) {
  for (size_t row = 0; row < rows_.size(); ++row) {
    std::vector<std::string_view> cells = cells_of(rows_[row]);
    std::string_view value = row < values.size() ? std::string_view(values[row]) : "";
    cells.insert(cells.begin() + std::min(index, cells.size()), value);
    rows_[row] = make_row(cells);
  }
}

void RowStore::erase_column(size_t index) {
  for (auto& handle : rows_) {
    if (record_cell_count(handle) <= index) continue;
    std::vector<std::string_view> cells = cells_of(handle);
    cells.erase(cells.begin() + index);
    handle = make_row(cells);
  }
}

void RowStore::move_column(size_t from, size_t to) {
  if (from == to) return;
  for (auto& handle : rows_) {
    if (record_cell_count(handle) <= std::max(from, to)) continue;
    std::vector<std::string_view> cells = cells_of(handle);
    std::string_view moved = cells[from];
    cells.erase(cells.begin() + from);
    cells.insert(cells.begin() + to, moved);
    handle = make_row(cells);
  }
}

RowHandle RowStore::erase(size_t pos) {
  RowHandle row = rows_[pos];
  rows_.erase(rows_.begin() + pos);
  return row;
}

}  // namespace rowlark::rows
