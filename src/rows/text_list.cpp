/*
 * Stores a column of texts as parts, each a block of bytes plus 32-bit end offsets. A part's
 * `first` is the list index of its first text, and parts are kept in order of `first`. Builder
 * fills one part at a time and closes it at finish, or when the offsets would pass 32 bits.
 * concatenate joins the parts of several lists by shifting their `first`. A lookup binary-searches
 * the parts, then slices the part's bytes by its end offsets.
 */
#include "rows/text_list.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace rowlark::rows {

TextList::TextList(size_t count) : size_(count) {
  // Zero texts get no part, so parts_ stays empty.
  if (count) parts_.push_back(Part{0, count, {}, {}});
}

TextList::TextList(std::initializer_list<std::string_view> texts) {
  Builder builder;
  for (std::string_view text : texts) builder.append(text);
  *this = builder.finish();
}

std::string_view TextList::operator[](size_t index) const {
  // This finds the first part starting after `index`; the part before it holds the text. For
  // example, with parts starting at 0 and 3 and index 4, upper_bound gives end, the step back
  // gives the second part, at = 1, and the text spans ends[0] to ends[1]. It needs index < size(),
  // so that a part before exists.
  auto part = std::upper_bound(parts_.begin(), parts_.end(), index,
                               [](size_t i, const Part& p) { return i < p.first; });
  --part;
  // A part without offsets holds only empty texts.
  if (part->ends.empty()) return {};
  const size_t at = index - part->first;
  const size_t begin = at ? part->ends[at - 1] : 0;
  return std::string_view(part->bytes.data() + begin, part->ends[at] - begin);
}

bool TextList::all_empty() const {
  return std::all_of(parts_.begin(), parts_.end(),
                     [](const Part& part) { return part.ends.empty(); });
}

bool TextList::operator==(const TextList& other) const {
  if (size_ != other.size_) return false;
  for (size_t i = 0; i < size_; ++i) {
    // Texts are compared one by one, so lists split into different parts can still compare equal.
    if ((*this)[i] != other[i]) return false;
  }
  return true;
}

void TextList::Builder::append(std::string_view text) {
  // A part's offsets are 32-bit: a longer column continues in a new part.
  if (bytes_.size() + text.size() > std::numeric_limits<uint32_t>::max()) close_part();
  if (!text.empty() && !any_text_) {
    // The earlier texts of this part were all empty, so each gets a zero end and ends_ keeps one
    // entry per text: "", "", "ab" gives {0, 0, 2}.
    ends_.assign(count_, 0);
    any_text_ = true;
  }
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  if (any_text_) ends_.push_back(static_cast<uint32_t>(bytes_.size()));
  ++count_;
}

void TextList::Builder::reserve(size_t texts, size_t bytes) {
  // Past 32-bit offsets a new part begins anyway; the room is for the first.
  bytes_.reserve(bytes_.size() + std::min<size_t>(bytes, std::numeric_limits<uint32_t>::max()));
  // Offsets are kept only for parts with some text, so none are reserved when no bytes are
  // expected.
  if (bytes > 0) ends_.reserve(count_ + texts);
}

void TextList::Builder::close_part() {
  if (count_ == 0) return;
  // `first` is the number of texts already in closed parts.
  parts_.push_back(Part{size_, count_, std::move(bytes_), std::move(ends_)});
  size_ += count_;
  bytes_.clear();
  ends_.clear();
  any_text_ = false;
  count_ = 0;
}

TextList TextList::Builder::finish() {
  close_part();
  TextList list;
  list.parts_ = std::move(parts_);
  list.size_ = size_;
  // No shrinking: the unused end of a mapped buffer is never touched, so it takes no
  // memory.
  parts_.clear();
  // This leaves the builder empty, ready to build a new list.
  size_ = 0;
  return list;
}

TextList TextList::concatenate(std::vector<TextList> lists) {
  TextList joined;
  for (TextList& list : lists) {
    for (Part& part : list.parts_) {
      part.first += joined.size_;
      // Each part is shifted by the texts of the lists before it.
      joined.parts_.push_back(std::move(part));
    }
    joined.size_ += list.size_;
  }
  return joined;
}

}  // namespace rowlark::rows
