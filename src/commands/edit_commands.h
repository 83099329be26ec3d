#pragma once
// Cell, header, row and column edits: each change is one undoable edit.

#include <cstddef>
#include <string>

namespace rowlark::commands {

// The name of a column added as the `count`-th one: `count` (>= 1) in bijective base 26
// with the letters A to Z (1 A, 26 Z, 27 AA, 702 ZZ, 703 AAA).
std::string column_letter_name(size_t count);

}  // namespace rowlark::commands
