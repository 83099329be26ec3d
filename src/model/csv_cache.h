#pragma once
// The open document and the one lock that guards it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/edit.h"
#include "model/filter.h"
#include "rows/row_store.h"
#include "util/file_version.h"

namespace rowlark::model {

// The match list of the last search the page reads in slices, kept so that a list of
// millions of matches never travels at once. Each match is packed as (stored row << 32) |
// column, so the list is in row-major order and ascending. Only valid for the rows it
// was found in: every change of the document's content drops it (the history does).
struct SearchMatches {
  std::string query;
  bool case_sensitive = false;
  uint64_t id = 0;  // unique for the process, so a reader sees when the list was found anew
  std::vector<uint64_t> packed;
};

struct CsvDocument {
  std::string path;                          // as given; "" for a new document
  std::vector<std::string> headers;          // one per column, never empty
  rows::RowStore rows;                       // every row headers.size() cells, never empty
  std::vector<Edit> undo_stack;              // oldest first, at most history::kMaxUndo
  std::vector<Edit> redo_stack;              // the edit taken back last at the end
  std::vector<Filter> filters;               // in the order they were set
  std::optional<std::vector<size_t>> view;   // stored rows passing all filters
  std::optional<SearchMatches> last_search;  // see SearchMatches
  bool had_bom = false;
  bool lf_only = true;
  bool dirty = false;
  std::optional<util::FileVersion> file_version;  // of the file at `path`; none for a new one

  size_t width() const { return headers.size(); }
  // Length of the view when one exists, else the number of stored rows.
  size_t view_length() const { return view ? view->size() : rows.size(); }
  // The stored row at a view position (< view_length()).
  size_t stored_row(size_t view_row) const { return view ? (*view)[view_row] : view_row; }
};

// The managed state: a lock around an optional document (absent until the first
// new or opened file; never removed again).
class CsvCache {
 public:
  // Holds the lock for its lifetime; document() is null when no file is loaded.
  class Lock {
   public:
    explicit Lock(CsvCache& cache) : lock_(cache.mutex_), cache_(cache) {}
    CsvDocument* document() { return cache_.document_ ? &*cache_.document_ : nullptr; }
    // Replaces the whole document; the old one is destroyed after the lock is released
    // by the caller taking it back (so a large free happens outside the lock).
    std::optional<CsvDocument> replace(CsvDocument document) {
      std::optional<CsvDocument> old = std::move(cache_.document_);
      cache_.document_ = std::move(document);
      return old;
    }

   private:
    std::unique_lock<std::mutex> lock_;
    CsvCache& cache_;
  };

 private:
  std::mutex mutex_;
  std::optional<CsvDocument> document_;
};

}  // namespace rowlark::model
