#pragma once
// What every command shares: reading arguments, taking the document, and the reply.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.h"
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

  static Outcome value(const Json& json);
  static Outcome error(std::string text) { return {false, std::move(text)}; }
};

// The standard JSON text of a value (invalid UTF-8, which never reaches here from the
// engine's texts, would be replaced rather than thrown on).
std::string to_json_text(const Json& json);

// One call of a handler: the command's name (from the dispatch table), its arguments and
// the shell's context.
struct Call {
  std::string_view name;
  const Json& args;
  CommandContext& context;
};

// Reads the page's arguments by key. A missing or refused argument ends the command with
// the shell's own failure text (naming command and key), before any lock is taken.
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

// Thrown by Arguments and by state lookups; caught in dispatch_command only.
struct ShellFailure {
  std::string text;
};

// The managed CsvCache, or the shell's failure for a missing state.
model::CsvCache& cache_state(std::string_view command, CommandContext& context);
// The dialog plugin, or the shell's failure when the program has none.
DialogService& dialog_service(std::string_view command, CommandContext& context);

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
inline constexpr size_t kInitialRows = 50;

// Appends `text` as a JSON string (RFC 8259 escapes; the engine's texts are UTF-8).
void append_json_string(std::string& out, std::string_view text);
// The number of bytes append_json_string writes for `text`.
size_t json_string_length(std::string_view text);
// Appends a stored row as a JSON array of its cells.
void append_row_json(std::string& out, const rows::RowStore& rows, size_t row);

// Appends the "headers" member, `"headers":[...]`, shared by the records that carry
// the header texts.
void serialize_headers_field(std::string& out, const std::vector<std::string>& headers);

// The one writer of the records that carry table content: appends their members
// `"total_rows":N,"initial_rows":[...]` (after the "headers" member when headers are
// given), the initial rows being the first min(50, size) stored rows with their cells as
// stored. Written straight from the cells into room reserved at its exact size (plus a
// few bytes for the members and the brace that close a record), so a reply costs about
// its own length however wide the rows.
void append_table_content(std::string& out, const rows::RowStore& rows);
void append_table_content(std::string& out, const std::vector<std::string>& headers,
                          const rows::RowStore& rows);

// A path from outside (the page, a dialog) holding a NUL byte: the system would take
// the text before it for the whole path, so no file call may see it.
bool path_holds_nul(std::string_view path);
inline constexpr const char* kPathHoldsNul = "IO error: The path contains a NUL character";

// What a command answers when memory ran out on the way.
inline constexpr const char* kOutOfMemory = "IO error: Cannot allocate memory";

}  // namespace rowlark::commands
