#include "model/filter.h"

#include "model/csv_cache.h"

namespace rowlark::model {

// First cut: no filter can be set yet, so every row passes; the filter commands bring
// the real tests.
bool row_passes_filters(const CsvDocument&, size_t) { return true; }

void refresh_view(CsvDocument& document) {
  if (document.filters.empty()) {
    document.view.reset();
    return;
  }
  std::vector<size_t> view;
  for (size_t row = 0; row < document.rows.size(); ++row) {
    if (row_passes_filters(document, row)) view.push_back(row);
  }
  document.view = std::move(view);
}

void refresh_view_if_filtered(CsvDocument& document) {
  if (document.filters.empty()) {
    document.view.reset();
    return;
  }
  refresh_view(document);
}

}  // namespace rowlark::model
