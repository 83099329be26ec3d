#pragma once
// Internals of RowStore shared with the file reader, which builds records in parallel.
// Not for commands: they see only row_store.h.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "rows/row_record.h"
#include "rows/row_store.h"

namespace rowlark::rows {

// A large text buffer that records may point into (a loaded file).
class TextBuffer {
 public:
  TextBuffer() = default;
  explicit TextBuffer(size_t size);  // uninitialised bytes, plus slack for wide reads
  ~TextBuffer();
  TextBuffer(TextBuffer&& other) noexcept;
  TextBuffer& operator=(TextBuffer&& other) noexcept;
  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  // Keeps only the first `size` bytes as content (the mapping stays).
  void set_size(size_t size) { size_ = size; }
  bool valid() const { return data_ != nullptr; }

  static constexpr size_t kSlack = 64;

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

// Bump allocator over large blocks. One per thread while loading; merged afterwards.
class BlockAllocator {
 public:
  BlockAllocator() = default;
  // Blocks start at `first_block_bytes` and double up to the usual size, so a pass over
  // a small table takes little memory.
  explicit BlockAllocator(size_t first_block_bytes) : next_block_(first_block_bytes) {}

  void* allocate(size_t bytes) {  // 8-byte aligned
    bytes = (bytes + 7) & ~size_t{7};
    if (bytes > left_) new_block(bytes);
    void* result = cursor_;
    cursor_ += bytes;
    left_ -= bytes;
    return result;
  }
  // Writes a record for cells laid out at `data` with the given end offsets, padded
  // with empty cells to `width` cells (width >= ends.size()).
  RowHandle write_record(const char* data, const uint32_t* ends, size_t end_count, size_t width) {
    const uint32_t last = end_count ? ends[end_count - 1] : 0;
    if (last <= 0xff) return write_offsets<uint8_t>(data, ends, end_count, width, kNarrowOffsets);
    if (last <= 0xffff) return write_offsets<uint16_t>(data, ends, end_count, width, 0);
    return write_offsets<uint32_t>(data, ends, end_count, width, kWideOffsets);
  }
  // Writes a record and a copy of its cells' texts.
  RowHandle write_row(std::span<const std::string_view> cells);
  void absorb(BlockAllocator&& other);

  static constexpr size_t kBlockBytes = size_t{32} << 20;

 private:
  void new_block(size_t bytes);
  template <typename Offset>
  RowHandle write_offsets(const char* data, const uint32_t* ends, size_t end_count, size_t width,
                          uint32_t flag) {
    auto* memory = static_cast<char*>(allocate(kRecordHeaderBytes + width * sizeof(Offset)));
    auto* record = reinterpret_cast<RowRecord*>(memory);
    record->data = data;
    record->count_and_width = static_cast<uint32_t>(width) | flag;
    char* offsets = memory + kRecordHeaderBytes;
    const auto last = static_cast<Offset>(end_count ? ends[end_count - 1] : 0);
    for (size_t i = 0; i < width; ++i) {
      const Offset value = i < end_count ? static_cast<Offset>(ends[i]) : last;
      std::memcpy(offsets + sizeof(Offset) * i, &value, sizeof(Offset));
    }
    return record;
  }

  std::vector<TextBuffer> blocks_;
  std::byte* cursor_ = nullptr;
  size_t left_ = 0;
  size_t next_block_ = kBlockBytes;
};

class RowArena {
 public:
  BlockAllocator& allocator() { return allocator_; }
  void adopt(TextBuffer buffer) { buffers_.push_back(std::move(buffer)); }

 private:
  BlockAllocator allocator_;
  std::vector<TextBuffer> buffers_;
};

}  // namespace rowlark::rows
