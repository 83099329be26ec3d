#pragma once
// Saving the open document to a path the page names.

#include <optional>
#include <string>

#include "commands/command_support.h"
#include "csvfile/file_error.h"

namespace rowlark::commands {

struct SaveResult {
  std::string path;  // the file written, exactly as used for writing
  // An export wrote over the document's own file, which now holds other rows than the
  // document: the reply then carries "dirty": true, so the page asks before closing.
  bool document_differs = false;
};
std::string serialize_save_result(const SaveResult& result);

// Writes every stored row of `document`, in stored order, to `path` (the byte-order mark
// when the document had one, its line ends), streamed into the file as it is rendered.
// On failure the file on disk and the document are as they were.
csvfile::Result<> write_document(const model::CsvDocument& document, const std::string& path);

// The version of the file `path` names (following links); none when there is none.
std::optional<util::FileVersion> file_version_at(const std::string& path);

// Whether `path` is the document's own file: the one its path names, or the very file
// it read or last wrote (the same file through another name).
bool is_document_file(const model::CsvDocument& document, const std::string& path);

// Whether writing `path` would overwrite a change that another program made to the
// document's own file since the document read or last wrote it.
bool changed_on_disk(const model::CsvDocument& document, const std::string& path);

// The question asked before such an overwrite, as title and text, and its buttons.
inline constexpr const char* kChangedOnDisk =
    "The file has changed on disk since it was opened. Overwrite it?";
inline constexpr const char* kOverwrite = "Overwrite";
inline constexpr const char* kCancel = "Cancel";
// Asks that question (waits for the user: never with the lock held); true for Overwrite.
bool overwrite_confirmed(Dialogs& dialogs);

// Writes the document to `path` under the cache's lock; the document then takes the
// path, is clean and records the new file's version. When the file there changed on
// disk, the user is asked first (the outcome's continuation asks, so that it can run as
// a task), and "cancelled" writes nothing.
Outcome save_document(const Call& call, model::CsvCache& cache, std::string path);

// save_csv: `path` → SaveResult; the document takes the path and is clean.
Outcome save_csv(const Call& call);

}  // namespace rowlark::commands
