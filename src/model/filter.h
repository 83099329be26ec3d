#pragma once
#include <cstddef>
#include <string>

namespace rowlark::model {

// A condition on one column; at most one per column.
struct Filter {
  size_t column = 0;
  std::string op;  // "contains", "equals", "starts_with", "ends_with", "empty", "not_empty"
  std::string value;
};

}  // namespace rowlark::model
