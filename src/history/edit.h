#pragma once
// One undoable change to a document. The kinds of change are added with the commands
// that make them.

#include <cstddef>
#include <string>
#include <variant>

namespace rowlark::history {

struct SetCell {
  size_t row = 0;
  size_t col = 0;
  std::string old_value;
  std::string new_value;
};

using Edit = std::variant<SetCell>;

// The undo stack keeps at most this many edits; the oldest goes first.
inline constexpr size_t kMaxUndo = 50;

}  // namespace rowlark::history
