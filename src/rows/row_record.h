#pragma once
// The layout of a row record, so that reading a cell is inline wherever a pass reads one
// cell a row: a call per cell costs more than the cell's bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace rowlark::rows {

// A record: the data pointer, the cell count with four flags, then one end offset per
// cell, relative to the data: one byte each when the last end fits in a byte (most rows of
// most files), else two, else four. Cell i spans
// [i == 0 ? 0 : min(end[i-1] + 1, end[i]), end[i]): cells sit one separator byte apart,
// which is the layout of an unquoted CSV record, so most loaded rows need no copying; an
// empty cell may also take no byte at all.
//
// Flags: bit 31, the offsets are 32-bit; bit 28, they are 8-bit (else 16-bit); bit 30, the record
// has an allocation of its own (a row changed since the last whole-table pass, freed as soon as the
// store lets go of it; the others live in the store's arena); bit 29, one more offset slot follows
// the last cell and holds how many text bytes the record may use (a row that gave up a cell keeps
// its room, so the cell can come back in place).
//
// The store holds each record once and no two records it holds share text, so a
// whole-column change may rewrite a row in its own memory.
struct RowRecord {
  const char* data;
  uint32_t count_and_width;
};

inline constexpr size_t kRecordHeaderBytes = sizeof(const char*) + sizeof(uint32_t);
inline constexpr uint32_t kWideOffsets = 0x80000000u;
inline constexpr uint32_t kOwnAllocation = 0x40000000u;
inline constexpr uint32_t kSpareSlot = 0x20000000u;
inline constexpr uint32_t kNarrowOffsets = 0x10000000u;
inline constexpr uint32_t kRecordFlags =
    kWideOffsets | kOwnAllocation | kSpareSlot | kNarrowOffsets;
inline constexpr size_t kMaxRecordCells = 0x0fffffffu;

inline size_t record_cell_count(const RowRecord* record) {
  return record->count_and_width & ~kRecordFlags;
}

inline bool record_has_own_allocation(const RowRecord* record) {
  return (record->count_and_width & kOwnAllocation) != 0;
}

inline uint32_t record_end(const RowRecord* record, size_t i) {
  const char* offsets = reinterpret_cast<const char*>(record) + kRecordHeaderBytes;
  if (record->count_and_width & kNarrowOffsets) return static_cast<uint8_t>(offsets[i]);
  if (record->count_and_width & kWideOffsets) {
    uint32_t value;
    std::memcpy(&value, offsets + 4 * i, 4);
    return value;
  }
  uint16_t value;
  std::memcpy(&value, offsets + 2 * i, 2);
  return value;
}

inline std::string_view record_cell(const RowRecord* record, size_t i) {
  if (i >= record_cell_count(record)) return {};
  uint32_t end = record_end(record, i);
  uint32_t begin = 0;
  if (i > 0) {
    uint32_t previous = record_end(record, i - 1) + 1;
    begin = previous < end ? previous : end;
  }
  return {record->data + begin, end - begin};
}

}  // namespace rowlark::rows
