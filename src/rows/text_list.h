#pragma once
// A long list of texts (one per stored row: a whole column) kept as blocks of bytes and
// their end offsets rather than as one string object each, so that a column of ten
// million cells costs its bytes and four more per cell. A list of empty texts costs
// nothing per entry.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "rows/large_allocator.h"

namespace rowlark::rows {

class TextList {
  // Texts [first, first + count) of the list.
  struct Part {
    size_t first = 0;  // index of the part's first text in the list
    size_t count = 0;
    std::vector<char, LargeAllocator<char>> bytes;
    std::vector<uint32_t, LargeAllocator<uint32_t>> ends;  // one per text; none when all
                                                           // `count` texts are empty
  };

 public:
  TextList() = default;
  // `count` empty texts.
  explicit TextList(size_t count);
  TextList(std::initializer_list<std::string_view> texts);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Every text is empty (so the list holds no bytes).
  bool all_empty() const;
  // Text `index` (< size()); valid as long as the list lives.
  std::string_view operator[](size_t index) const;

  bool operator==(const TextList& other) const;

  // Appends texts one by one.
  class Builder {
   public:
    void append(std::string_view text);
    // Room for `texts` more texts of `bytes` in all, so appending them copies each once.
    void reserve(size_t texts, size_t bytes);
    TextList finish();

   private:
    void close_part();
    std::vector<Part> parts_;
    size_t size_ = 0;
    std::vector<char, LargeAllocator<char>> bytes_;
    std::vector<uint32_t, LargeAllocator<uint32_t>> ends_;  // once a text is not empty
    bool any_text_ = false;
    size_t count_ = 0;
  };

  // The lists one after the other; their storage is taken over, not copied.
  static TextList concatenate(std::vector<TextList> lists);

 private:
  std::vector<Part> parts_;
  size_t size_ = 0;
};

}  // namespace rowlark::rows
