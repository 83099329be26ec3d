#pragma once
// What the dialog commands build their paths and rows with, apart from the commands
// themselves (commands/dialog_commands.h), for the module and its tests.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_support.h"

namespace rowlark::commands {

// The path a dialog's choice names: a path as it is, a URL through the file-URL
// conversion. The error text when the path is not UTF-8 ("Invalid path") or the URL
// names no local file ("Cannot convert URL to path").
struct DialogPath {
  std::string path;
  const char* error = nullptr;
};
DialogPath dialog_path(const FileChoice& choice);

// `path` with ".csv" appended unless its lower-case form already ends with ".csv".
std::string with_csv_extension(std::string path);

// The name the export dialog proposes for a document at `document_path`: "export.csv"
// for a new document, else its file stem followed by "_filtered.csv".
std::string export_default_name(std::string_view document_path);

// The stored rows a view names, in view order, without any past the last of
// `row_count` stored rows.
std::vector<size_t> gather_view_rows(std::span<const size_t> view, size_t row_count);

}  // namespace rowlark::commands
