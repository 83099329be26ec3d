#pragma once
// Opening documents and fetching their rows.

#include "commands/command_support.h"
#include "model/csv_cache.h"

namespace rowlark::commands {

// The reply records of opening (paths, headers, row counts and the first rows).
struct OpenResult {
  std::string path;
  std::string file_name;
  std::vector<std::string> headers;
  uint64_t total_rows = 0;
  Json initial_rows;  // arrays of cell texts
};

// The JSON form of the "headers" member, shared by the records that carry headers.
void serialize_headers_field(Json& record, const std::vector<std::string>& headers);
std::string serialize_open_result(const OpenResult& result);
Json open_result_json(const OpenResult& result);

Outcome new_file(const Call& call);
Outcome fetch_rows(const Call& call);
Outcome open_file_path(const Call& call);

// Loads `path` and makes it the open document; the OpenResult or the file error text.
// Shared by open_file_path and the open dialog.
Outcome open_document(model::CsvCache& cache, const std::string& path);

}  // namespace rowlark::commands
