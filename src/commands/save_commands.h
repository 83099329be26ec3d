#pragma once
// Saving the open document to a path the page names.

#include <optional>
#include <string>

#include "commands/command_support.h"
#include "csvfile/file_error.h"

namespace rowlark::commands {

struct SaveResult {
  std::string path;  // the file written, exactly as used for writing
};
std::string serialize_save_result(const SaveResult& result);

// Writes every stored row of `document`, in stored order, to `path` (the byte-order mark
// when the document had one, its line ends), streamed into the file as it is rendered.
// On failure the file on disk and the document are as they were.
std::optional<csvfile::FileError> write_document(const model::CsvDocument& document,
                                                 const std::string& path);

// save_csv: `path` → SaveResult; the document takes the path and is clean.
Outcome save_csv(const Call& call);

}  // namespace rowlark::commands
