#include "commands/save_commands.h"

#include <sys/stat.h>

#include "csvfile/writer.h"
#include "text/file_url.h"

namespace rowlark::commands {
namespace {

// The write itself, with the document's lock held.
Outcome write_and_take(model::CsvDocument& document, std::string path) {
  if (const csvfile::Result<> written = write_document(document, path); !written) {
    return Outcome::error(written.error());
  }
  document.path = path;
  document.dirty = false;
  // What a later save compares with: the file as this save left it.
  document.file_version = file_version_at(path);
  return Outcome::json(serialize_save_result({std::move(path)}));
}

}  // namespace

std::string serialize_save_result(const SaveResult& result) {
  Reply reply;
  reply.text("path", text::path_as_text(result.path));
  if (result.document_differs) reply.flag("dirty", true);
  return reply.done();
}

csvfile::Result<> write_document(const model::CsvDocument& document, const std::string& path) {
  // Filters do not matter to saving: all stored rows, in stored order.
  csvfile::CsvText text(document.headers, document.rows, std::nullopt, document.lf_only);
  return csvfile::write_text_file(path, text, document.had_bom);
}

std::optional<util::FileVersion> file_version_at(const std::string& path) {
  struct stat status;
  if (path_holds_nul(path) || ::stat(path.c_str(), &status) != 0) return std::nullopt;
  return util::file_version_of(status);
}

namespace {

bool is_document_file(const model::CsvDocument& document, const std::string& path,
                      const std::optional<util::FileVersion>& now) {
  if (!document.path.empty() && path == document.path) return true;
  const std::optional<util::FileVersion>& then = document.file_version;
  return now && then && now->device == then->device && now->inode == then->inode;
}

}  // namespace

bool is_document_file(const model::CsvDocument& document, const std::string& path) {
  return is_document_file(document, path, file_version_at(path));
}

bool changed_on_disk(const model::CsvDocument& document, const std::string& path) {
  if (!document.file_version) return false;
  // A file that is gone has nothing to lose.
  const std::optional<util::FileVersion> now = file_version_at(path);
  if (!now) return false;
  if (!is_document_file(document, path, now)) return false;
  return *now != *document.file_version;
}

bool overwrite_confirmed(Dialogs& dialogs) {
  return dialogs.ask(kChangedOnDisk, kChangedOnDisk, kOverwrite, kCancel);
}

Outcome save_document(const Call& call, model::CsvCache& cache, std::string path) {
  {
    model::CsvCache::Lock lock(cache);
    model::CsvDocument* document = lock.document();
    if (!document) return Outcome::error(kNoFileLoaded);
    if (!changed_on_disk(*document, path)) return write_and_take(*document, std::move(path));
  }
  // The question waits for the user without the lock; the write then takes the
  // document as it is at that moment.
  return Outcome::later(
      [&cache, &context = call.context, command = call.name, path = std::move(path)]() mutable {
        Dialogs& dialogs = dialog_service(command, context);
        if (!overwrite_confirmed(dialogs)) return Outcome::error(kCancelled);
        model::CsvCache::Lock lock(cache);
        model::CsvDocument* document = lock.document();
        if (!document) return Outcome::error(kNoFileLoaded);
        return write_and_take(*document, std::move(path));
      });
}

Outcome save_csv(const Call& call) {
  Arguments args(call);
  std::string path = text::path_from_text(args.text("path"));
  return save_document(call, cache_state(call.name, call.context), std::move(path));
}

}  // namespace rowlark::commands
