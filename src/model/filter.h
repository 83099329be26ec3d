#pragma once
// Row filters and the filtered view of a document.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace rowlark::model {

struct CsvDocument;

enum class FilterOp { Contains, Equals, StartsWith, EndsWith, Empty, NotEmpty };

// A condition on one column; at most one per column. `column` may be past the last
// column: every cell of it is then missing, which reads as the empty text.
struct Filter {
  size_t column = 0;
  FilterOp op = FilterOp::Contains;
  std::string value;  // as the page sent it: not trimmed, not case-folded
};

// Whether stored row `row` (< the row count) passes every filter of the document, tested
// in the order of the filter list.
bool row_passes_filters(const CsvDocument& document, size_t row);
// The view `filters` give the document's rows: none when there is no filter, else the
// ascending stored rows that pass them all. One pass over the rows, split among the
// cores. Changes neither the document's filters nor its view (only what the row store
// keeps to speed up later passes); throws std::bad_alloc when memory runs out.
std::optional<std::vector<size_t>> filtered_view(CsvDocument& document,
                                                 const std::vector<Filter>& filters);
// Rebuilds the view from scratch: filtered_view of the document's own filters. When
// memory runs out the view is left as it was.
void refresh_view(CsvDocument& document);
// After a change to cells, rows or their order: rebuilds the view when filters are set.
// Also gives back the memory of replaced rows once it outweighs that of the live ones
// (rows::RowStore::reclaim), so cell views taken before are invalid afterwards.
void refresh_view_if_filtered(CsvDocument& document);

// The same as refresh_view_if_filtered after a change to one stored row only, but testing
// just that row: its cells changed / it was inserted at `row` / it was removed from `row`.
void refresh_view_after_cell_change(CsvDocument& document, size_t row);
void refresh_view_after_row_insert(CsvDocument& document, size_t row);
void refresh_view_after_row_erase(CsvDocument& document, size_t row);

// The `column` of each filter, in list order.
std::vector<size_t> active_filter_columns(const std::vector<Filter>& filters);

}  // namespace rowlark::model
