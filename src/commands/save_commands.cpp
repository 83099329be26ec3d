#include "commands/save_commands.h"

#include "commands/file_url.h"
#include "csvfile/writer.h"

namespace rowlark::commands {

std::string serialize_save_result(const SaveResult& result) {
  std::string out = "{\"path\":";
  append_json_string(out, path_as_text(result.path));
  out.push_back('}');
  return out;
}

std::optional<csvfile::FileError> write_document(const model::CsvDocument& document,
                                                 const std::string& path) {
  // Filters do not matter to saving: all stored rows, in stored order.
  csvfile::CsvText text(document.headers, document.rows, std::nullopt, document.lf_only);
  return csvfile::write_text_file(path, text, document.had_bom);
}

Outcome save_csv(const Call& call) {
  Arguments args(call);
  std::string path = path_from_text(args.text("path"));
  return with_document(call, [&](model::CsvDocument& document) {
    if (const auto error = write_document(document, path)) {
      return Outcome::error(csvfile::file_error_text(*error));
    }
    document.path = path;
    document.dirty = false;
    return Outcome{true, serialize_save_result({std::move(path)})};
  });
}

}  // namespace rowlark::commands
