#pragma once
// A plain model of the open document and of what each of the thirty commands replies,
// written from the documented behaviour alone and sharing no code with the engine: the
// table is a list of rows of texts, the history whole copies of the table, and the
// filtered view is computed from scratch whenever it is read. It is slow on purpose, so
// that what it gets right is plain to see; sessions compare the engine's replies with it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace rowlark::model_sessions {

using Json = nlohmann::ordered_json;

// One row's cells. Rows are shared between the history's copies of the table and only
// ever replaced whole, never changed in place.
using ModelRow = std::shared_ptr<const std::vector<std::string>>;

struct ModelTable {
  std::vector<std::string> headers;
  std::vector<ModelRow> rows;
};

// What opening a file gives: the table and the two flags the saving keeps.
struct ModelFile {
  ModelTable table;
  bool had_bom = false;
  bool lf_only = true;
};

// Reads CSV bytes as a file is opened: the byte-order mark, records and fields, padding
// to the widest record, at least one row. Only valid UTF-8 is modelled; none when the
// bytes are not.
std::optional<ModelFile> read_model_file(const std::string& bytes);

// The bytes a save writes for this table.
std::string model_file_bytes(const ModelTable& table, bool had_bom, bool lf_only);

class TableModel {
 public:
  // The file at `path` opens as `file` (a large generated table is not read again).
  void know_file(const std::string& path, std::shared_ptr<const ModelFile> file);

  // Queues a dialog answer as the runner takes them: kind "open" or "save" with
  // {"path": TEXT}, {"url": TEXT} or null; kind "message" with true or false.
  void queue_dialog(const std::string& kind, const Json& answer);

  // The reply of one command in the runner's form: {"ok": VALUE} or {"error": TEXT}.
  // The model does what the command does to its document and to the files it writes.
  Json reply(const std::string& name, const Json& args);

  // Whether sorting by `col` would meet cells the sort's comparison cannot order
  // consistently (a numeric column holding a cell that only reads as a number once
  // trimmed, or reads as not-a-number); where such cells go is the engine's choice.
  bool sort_is_open(uint64_t col) const;

  bool has_document() const { return document_.has_value(); }
  // The bytes a save of the current document would write.
  std::string saved_bytes() const;
  // The document's stored rows and headers; the view's stored rows (all without filters).
  const ModelTable& table() const { return document_->table; }
  std::vector<size_t> view() const;
  // The document's path ("" for a new document).
  const std::string& path() const { return document_->path; }
  bool dirty() const { return document_ && document_->dirty; }
  // What the model's last write to `path` put there (a save or an export); null when it
  // wrote nothing there.
  const std::string* written(const std::string& path) const {
    const auto found = written_.find(path);
    return found == written_.end() ? nullptr : &found->second;
  }

 private:
  struct Filter {
    uint64_t column;
    std::string op;
    std::string value;
  };
  struct Document {
    ModelTable table;
    std::string path;
    bool had_bom = false;
    bool lf_only = true;
    bool dirty = false;
    std::deque<ModelTable> undo;  // the tables before each recorded change, oldest first
    std::vector<ModelTable> redo;
    std::vector<Filter> filters;
  };

  Json open_reply(const std::string& path, const Json& args);
  Json save_to(const std::string& path);
  // Records the table as it is now, before a change.
  void record();
  Json dialog_answer(std::deque<Json>& queue);

  std::optional<Document> document_;
  std::map<std::string, std::shared_ptr<const ModelFile>> known_files_;
  std::deque<Json> open_answers_, save_answers_;
  std::deque<bool> message_answers_;
  std::map<std::string, std::string> written_;
  // The view as last computed; dropped by every change of the rows or the filters.
  mutable std::optional<std::vector<size_t>> view_cache_;
};

}  // namespace rowlark::model_sessions
