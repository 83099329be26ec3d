#include "commands/edit_commands.h"

#include <algorithm>

namespace rowlark::commands {

std::string column_letter_name(size_t count) {
  std::string name;
  while (count > 0) {
    name.push_back(static_cast<char>('A' + (count - 1) % 26));
    count = (count - 1) / 26;
  }
  std::reverse(name.begin(), name.end());
  return name;
}

}  // namespace rowlark::commands
