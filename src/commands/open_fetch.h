#pragma once
// Opening documents and fetching their rows.

#include "commands/command_support.h"
#include "model/csv_cache.h"

namespace rowlark::commands {

// The reply record of opening: the path, its file name and the document's content.
struct OpenResult {
  std::string_view path;
  std::string_view file_name;
  const std::vector<std::string>& headers;
  const rows::RowStore& rows;  // gives "total_rows" and "initial_rows"
  ContentBounds bounds = {};
};

// The JSON text of the record, written straight from the cells.
std::string serialize_open_result(const OpenResult& result);

Outcome new_file(const Call& call);
Outcome fetch_rows(const Call& call);
Outcome open_file_path(const Call& call);

// The most columns a file may have to be opened: the widest that the window still shows
// within a few seconds (the page holds every header name). A wider file is refused with
// a message that names both counts, and the open document stays as it was.
inline constexpr size_t kMaxOpenColumns = 100'000;

// Loads `path` and makes it the open document; the OpenResult or the file error text.
// A path holding a NUL byte is refused before any file call. The reply is complete
// before the document goes in, so a failure (out of memory, say) leaves the previous
// document open and an ok reply always means the new one is. Shared by open_file_path
// and the open dialog.
Outcome open_document(model::CsvCache& cache, const std::string& path, const ContentBounds& bounds);

}  // namespace rowlark::commands
