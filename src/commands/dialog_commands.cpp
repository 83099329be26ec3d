#include "commands/dialog_commands.h"

#include <filesystem>
#include <system_error>

#include "commands/dialog_commands_internal.h"
#include "commands/open_fetch.h"
#include "commands/save_commands.h"
#include "csvfile/writer.h"
#include "text/file_url.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace rowlark::commands {
namespace {

constexpr const char* kInvalidPath = "Invalid path";
constexpr const char* kCannotConvertUrl = "Cannot convert URL to path";
constexpr const char* kNoActiveFilter = "No active filter";

const FileFilter kSaveFilter{"CSV files", {"csv"}};

Dialogs& dialogs_of(const Call& call) { return dialog_service(call.name, call.context); }

// The save dialog's answer as the path to write, after the ".csv" rule; the error text
// when it was dismissed or names no usable path.
DialogPath chosen_save_path(Dialogs& dialogs, const std::string& default_name,
                            const std::string& start_folder) {
  const std::optional<FileChoice> choice =
      dialogs.save_file(kSaveFilter, default_name, start_folder);
  if (!choice) return {"", kCancelled};
  DialogPath chosen = dialog_path(*choice);
  if (!chosen.error) chosen.path = with_csv_extension(std::move(chosen.path));
  return chosen;
}

// The folder the file dialogs start in for a document at `document_path`: its absolute
// parent folder (a relative path is taken from the working folder, as opening it was);
// empty for a new document.
std::string document_folder(std::string_view document_path) {
  if (document_path.empty()) return "";
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(document_path, error);
  if (error) return "";
  return absolute.parent_path().string();
}

// The open document's folder, read under a brief lock (never held while a dialog is open).
std::string open_document_folder(model::CsvCache& cache) {
  model::CsvCache::Lock lock(cache);
  const model::CsvDocument* document = lock.document();
  return document ? document_folder(document->path) : std::string();
}

}  // namespace

DialogPath dialog_path(const FileChoice& choice) {
  if (choice.kind == FileChoice::Kind::Path) {
    if (!text::is_valid_utf8(choice.value)) return {"", kInvalidPath};
    return {choice.value};
  }
  std::optional<std::string> path = text::file_url_to_path(choice.value);
  if (!path || !text::is_valid_utf8(*path)) return {"", kCannotConvertUrl};
  return {std::move(*path)};
}

std::string with_csv_extension(std::string path) {
  if (!text::lower_case(path).ends_with(".csv")) path += ".csv";
  return path;
}

std::string export_default_name(std::string_view document_path) {
  if (document_path.empty()) return "export.csv";
  std::string_view stem = "export";
  if (const std::optional<std::string_view> name = text::last_path_component(document_path)) {
    stem = *name;
    // Cut before the last ".", unless that is the first character (".hidden").
    if (const size_t dot = stem.rfind('.'); dot != std::string_view::npos && dot > 0) {
      stem = stem.substr(0, dot);
    }
  }
  return std::string(stem) + "_filtered.csv";
}

std::vector<size_t> gather_view_rows(std::span<const size_t> view, size_t row_count) {
  std::vector<size_t> rows;
  rows.reserve(view.size());
  for (const size_t row : view) {
    if (row < row_count) rows.push_back(row);
  }
  return rows;
}

Outcome open_csv_dialog(const Call& call) {
  const ContentBounds bounds = read_content_bounds(Arguments(call));
  model::CsvCache& cache = cache_state(call.name, call.context);
  Dialogs& dialogs = dialogs_of(call);
  const std::optional<FileChoice> choice = dialogs.pick_file(
      {{"CSV files", {"csv", "tsv", "txt"}}, {"All files", {"*"}}}, open_document_folder(cache));
  if (!choice) return Outcome::error(kCancelled);
  const DialogPath chosen = dialog_path(*choice);
  if (chosen.error) return Outcome::error(chosen.error);
  // Read and decoded before the lock is taken; the document is replaced under it.
  return open_document(cache, chosen.path, bounds);
}

Outcome save_csv_dialog(const Call& call) {
  Arguments args(call);
  const std::string default_name = args.text("defaultName");
  model::CsvCache& cache = cache_state(call.name, call.context);
  Dialogs& dialogs = dialogs_of(call);
  DialogPath chosen = chosen_save_path(dialogs, default_name, open_document_folder(cache));
  if (chosen.error) return Outcome::error(chosen.error);
  // Locked only now, and while writing: the file holds the document of this moment.
  return save_document(call, cache, std::move(chosen.path));
}

Outcome export_filtered(const Call& call) {
  model::CsvCache& cache = cache_state(call.name, call.context);
  Dialogs& dialogs = dialogs_of(call);
  // The rows and line ends of the moment before the dialog, rendered under the lock.
  std::string text;
  std::string default_name;
  std::string start_folder;
  {
    model::CsvCache::Lock lock(cache);
    const model::CsvDocument* document = lock.document();
    if (!document) return Outcome::error(kNoFileLoaded);
    if (!document->view) return Outcome::error(kNoActiveFilter);
    const std::vector<size_t> rows = gather_view_rows(*document->view, document->rows.size());
    text = csvfile::serialize_csv(document->headers, document->rows, rows, document->lf_only);
    // A proposed name is shown, so it must be text; the folder keeps the path's bytes.
    default_name = text::replace_invalid_utf8(export_default_name(document->path));
    start_folder = document_folder(document->path);
  }
  DialogPath chosen = chosen_save_path(dialogs, default_name, start_folder);
  if (chosen.error) return Outcome::error(chosen.error);
  // Onto the document's own file, changed on disk since: the same question as a save.
  bool changed = false;
  {
    model::CsvCache::Lock lock(cache);
    const model::CsvDocument* document = lock.document();
    if (!document) return Outcome::error(kNoFileLoaded);
    changed = changed_on_disk(*document, chosen.path);
  }
  if (changed && !overwrite_confirmed(dialogs)) return Outcome::error(kCancelled);
  // The byte-order mark is the document's of the moment after the dialog.
  model::CsvCache::Lock lock(cache);
  model::CsvDocument* document = lock.document();
  if (!document) return Outcome::error(kNoFileLoaded);
  const bool own_file = is_document_file(*document, chosen.path);
  if (const csvfile::Result<> written =
          csvfile::write_text_file(chosen.path, text, document->had_bom);
      !written) {
    return Outcome::error(written.error());
  }
  if (own_file) {
    // The file now holds the view's rows only: the document differs from it, and a later
    // save must not take this write for another program's change.
    document->file_version = file_version_at(chosen.path);
    document->dirty = true;
  }
  return Outcome::json(serialize_save_result({std::move(chosen.path), own_file}));
}

Outcome confirm_discard(const Call& call) {
  const bool discard = dialogs_of(call).ask(
      "Unsaved changes", "You have unsaved changes. Discard them?", "Discard", "Cancel");
  return Outcome::json(discard ? "true" : "false");
}

}  // namespace rowlark::commands
