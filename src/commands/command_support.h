#pragma once
// What every command shares: reading arguments, taking the document, and the reply.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "commands/dispatch.h"
#include "csvfile/file_error.h"
#include "json/json_text.h"
#include "model/filter.h"

namespace rowlark::commands {

// A command's outcome: the JSON text of its value, or its error text.
struct Outcome {
  bool ok;
  std::string payload;  // ok: JSON text of the value; else the bare error text
  // When set, the command is not done: the rest of its work, which waits on a dialog,
  // runs as a task (so a synchronous command never blocks the thread that shows
  // dialogs), and its outcome is the command's. `ok` and `payload` are then unused.
  std::function<Outcome()> then = nullptr;

  // A value as the JSON text the command wrote (see Reply).
  static Outcome json(std::string text) { return {true, std::move(text)}; }
  static Outcome error(std::string text) { return {false, std::move(text)}; }
  // A load or save failure, as its message.
  static Outcome error(const csvfile::FileError& error);
  // The command goes on in `rest` (see `then`).
  static Outcome later(std::function<Outcome()> rest);
};

// One call of a handler: the command's name (from the dispatch table), its arguments and
// the shell's context.
struct Call {
  std::string_view name;
  const Json& args;
  CommandContext& context;
};

// Reads the page's arguments by key. A missing or refused argument refuses the call
// (CallRefused, with the shell's own failure text naming command and key), before any
// lock is taken.
class Arguments {
 public:
  Arguments(std::string_view command, const Json& args) : command_(command), args_(args) {}
  explicit Arguments(const Call& call) : Arguments(call.name, call.args) {}

  uint64_t index(const char* key) const;  // a JSON integer 0..2^64-1
  std::string text(const char* key) const;
  bool flag(const char* key) const;
  std::optional<uint64_t> optional_index(const char* key) const;  // absent or null: none
  std::optional<bool> optional_flag(const char* key) const;
  // A filter operator's text (a JSON string); none when it names no operator, which
  // the command answers with kUnknownFilterOperator once it has the document.
  std::optional<model::FilterOp> filter_op(const char* key) const;

 private:
  const Json* find(const char* key) const;
  [[noreturn]] void refuse(const char* key, const char* expected, const Json* got) const;

  std::string_view command_;
  const Json& args_;
};

// A call refused before its command could run: an argument missing or of the wrong
// kind, or a managed state or plugin the program lacks. `text` is the shell's own
// failure text for it. Thrown by Arguments and by the lookups below; caught in
// dispatch_command only, which answers it as the call's error.
struct CallRefused {
  std::string text;
};

// The managed CsvCache; refuses the call when the state is not managed.
model::CsvCache& cache_state(std::string_view command, CommandContext& context);
// The dialog plugin; refuses the call when the program has none.
Dialogs& dialog_service(std::string_view command, CommandContext& context);

// What a command answers when the user dismissed its dialog.
inline constexpr const char* kCancelled = "cancelled";

inline constexpr const char* kNoFileLoaded = "No file loaded";
inline constexpr const char* kUnknownFilterOperator = "Unknown filter operator";

// Locks the managed cache and runs `work(document)` with the lock held; "No file loaded"
// without a document. `work` returns the Outcome (copy what the reply needs into it).
template <typename Work>
Outcome with_document(const Call& call, Work&& work) {
  model::CsvCache& cache = cache_state(call.name, call.context);
  model::CsvCache::Lock lock(cache);
  model::CsvDocument* document = lock.document();
  if (!document) return Outcome::error(kNoFileLoaded);
  return work(*document);
}

// As with_document, for a reply too large to write with the lock held: `take(document)`
// returns a std::variant of the copies the reply is written from or the Outcome that
// ends the command there, and the reply's JSON text is `write(copies)`, written once
// the lock is released.
template <typename Take, typename Write>
Outcome with_document_copies(const Call& call, Take&& take, Write&& write) {
  std::invoke_result_t<Take&, model::CsvDocument&> taken = Outcome::error(kNoFileLoaded);
  {
    model::CsvCache::Lock lock(cache_state(call.name, call.context));
    if (model::CsvDocument* document = lock.document()) taken = take(*document);
  }
  if (Outcome* ended = std::get_if<Outcome>(&taken)) return std::move(*ended);
  return Outcome::json(write(std::get<0>(taken)));
}

inline constexpr size_t kInitialRows = 50;

// Appends `text` as a JSON string (RFC 8259 escapes; the engine's texts are UTF-8).
void append_json_string(std::string& out, std::string_view text);
// The number of bytes append_json_string writes for `text`.
size_t json_string_length(std::string_view text);
// How much of the table a reply carries. The page asks for bounded replies (a huge cell
// or a very wide row would otherwise travel whole although the screen shows a sliver of
// it); without these keys a reply carries every cell in full.
struct ContentBounds {
  std::optional<uint64_t> cell_limit;  // characters (code points) kept of each cell
  uint64_t col_start = 0;              // the first column carried
  std::optional<uint64_t> col_count;   // how many columns from there; none: to the end
  bool given = false;                  // any key was given: the reply lists its cut cells
};

// Reads the optional keys "cellLimit", "colStart" and "colCount" (absent or null: none),
// after the command's own arguments. Every command whose reply carries rows reads them.
ContentBounds read_content_bounds(const Arguments& arguments);

// The cells of a row of `count` cells that a reply carries: [first, end).
struct ColumnSpan {
  size_t first;
  size_t end;
};
ColumnSpan carried_columns(size_t count, const ContentBounds& bounds);

// The part of `text` a reply carries: at most `cell_limit` characters, cut at a character
// boundary. `cut` tells whether anything was left out.
std::string_view carried_text(std::string_view text, const ContentBounds& bounds, bool& cut);

// The cells a bounded reply cut, as [row, column] pairs: the row counted in the reply's
// list of rows (from 0), the column in the table. Written as the member "cut_cells" of
// a bounded reply only, so that the page knows which texts to fetch whole for editing.
class CutCells {
 public:
  explicit CutCells(const ContentBounds& bounds) : listed_(bounds.given) {}
  void add(size_t row, size_t col);
  // Appends `,"cut_cells":[...]` when the reply was asked for with bounds.
  void append_member(std::string& out) const;

 private:
  bool listed_;
  std::string pairs_;
};

// Appends a stored row as a JSON array of its cells.
void append_row_json(std::string& out, const rows::RowStore& rows, size_t row);
// The same within `bounds`; the row is `reply_row` in the reply's list of rows.
void append_row_json(std::string& out, const rows::RowStore& rows, size_t row,
                     const ContentBounds& bounds, size_t reply_row, CutCells& cuts);

// Appends the "headers" member, `"headers":[...]`, shared by the records that carry
// the header texts.
void serialize_headers_field(std::string& out, const std::vector<std::string>& headers);

// The one writer of the records that carry table content: appends their members
// `"total_rows":N,"initial_rows":[...]` (after the "headers" member when headers are
// given), the initial rows being the first min(50, size) stored rows with their cells as
// stored, or within `bounds` followed by the "cut_cells" member when bounds were given.
// Written straight from the cells into room reserved at its exact size (plus a few bytes
// for the members and the brace that close a record), so a reply costs about its own
// length however wide the rows.
void append_table_content(std::string& out, const rows::RowStore& rows,
                          const ContentBounds& bounds = {});
void append_table_content(std::string& out, const std::vector<std::string>& headers,
                          const rows::RowStore& rows, const ContentBounds& bounds = {});

// Whether the history can take a step back and one forward.
struct HistoryState {
  bool can_undo = false;
  bool can_redo = false;
};
HistoryState history_state(const model::CsvDocument& document);

// The one writer of the replies that are JSON objects: members appended in order, straight
// as text (a reply may carry millions of cells), the object closed by `done`. Values that
// are no object (null, a count, a list of texts) are written by the value writers above.
class Reply {
 public:
  Reply() : out_("{") {}
  // Room for about `bytes` more, for a reply whose size is known ahead.
  Reply& reserve(size_t bytes);
  Reply& number(std::string_view key, uint64_t value);
  Reply& flag(std::string_view key, bool value);
  Reply& text(std::string_view key, std::string_view value);
  // A member whose JSON value `write(out)` appends.
  template <typename Write>
  Reply& member(std::string_view key, Write&& write) {
    key_(key);
    write(out_);
    return *this;
  }
  Reply& headers(const std::vector<std::string>& headers);
  // The table's first rows, as append_table_content writes them.
  Reply& table_content(const rows::RowStore& rows, const ContentBounds& bounds);
  Reply& table_content(const std::vector<std::string>& headers, const rows::RowStore& rows,
                       const ContentBounds& bounds);
  // The same members from rows copied with the lock held: "total_rows", "initial_rows"
  // written by `write_rows(out)`, and "cut_cells" when listed.
  template <typename WriteRows>
  Reply& copied_content(uint64_t total_rows, WriteRows&& write_rows, const CutCells& cuts) {
    number("total_rows", total_rows);
    member("initial_rows", write_rows);
    return cut_cells(cuts);
  }
  // "cut_cells", when the reply was asked for with bounds.
  Reply& cut_cells(const CutCells& cuts);
  // "can_undo" and "can_redo".
  Reply& history(const HistoryState& state);
  // The reply's text, the object closed.
  std::string done();
  Outcome outcome() { return Outcome::json(done()); }

 private:
  void key_(std::string_view key);  // the separator and `"key":`
  void separate();

  std::string out_;
  bool first_ = true;
};

// A path from outside (the page, a dialog) holding a NUL byte: the system would take
// the text before it for the whole path, so no file call may see it.
bool path_holds_nul(std::string_view path);
inline constexpr const char* kPathHoldsNul = "IO error: The path contains a NUL character";

// What a command answers when memory ran out on the way.
inline constexpr const char* kOutOfMemory = "IO error: Cannot allocate memory";

}  // namespace rowlark::commands
