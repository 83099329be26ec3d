#pragma once
// Row filters and the filtered view of a document.

#include <cstddef>
#include <string>

namespace rowlark::model {

struct CsvDocument;

enum class FilterOp { Contains, Equals, StartsWith, EndsWith, Empty, NotEmpty };

// A condition on one column; at most one per column.
struct Filter {
  size_t column = 0;
  FilterOp op = FilterOp::Contains;
  std::string value;
};

// Whether stored row `row` passes every filter of the document.
bool row_passes_filters(const CsvDocument& document, size_t row);
// Rebuilds the view from the filters: absent when there are none.
void refresh_view(CsvDocument& document);
// After a change to cells, rows or their order: rebuilds the view when filters are set.
void refresh_view_if_filtered(CsvDocument& document);

}  // namespace rowlark::model
