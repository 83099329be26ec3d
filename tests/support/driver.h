#pragma once
// The real command handler on one in-memory document, with the runner's stand-ins for the
// shell: dialogs answered from a queue, tasks joined before a call returns. Replies come
// as the runner writes them, and the whole document prints to one line, so a test
// compares once.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.h"
#include "model/csv_cache.h"
#include "runner_services.h"
#include "support/runner.h"

namespace rowlark::testing {

// A reply as the runner writes it: {"ok":VALUE} or {"error":TEXT}, from the command's
// answer.
std::string runner_reply(bool ok, const std::string& json);

// A clean document (no file, nothing to undo, not dirty) with these headers and rows.
model::CsvDocument make_document(std::vector<std::string> headers,
                                 const std::vector<std::vector<std::string>>& rows);

// "h1,h2|a,b|c,d": the headers, then every row as stored. Cells are joined with ",", so
// fixtures avoid commas in cells.
std::string table_text(const std::vector<std::string>& headers,
                       const std::vector<std::vector<std::string>>& rows);
std::string table_text(const model::CsvDocument& document);

class Driver {
 public:
  // No document yet.
  Driver() = default;
  // This document, as built by the test (a view, filters, a path: states no command makes
  // directly).
  explicit Driver(model::CsvDocument document);
  // A clean document with these headers and rows.
  Driver(std::vector<std::string> headers, const std::vector<std::vector<std::string>>& rows);
  // The document "open_file_path" makes of a file holding this CSV text; a failed open
  // fails the test.
  explicit Driver(const std::string& csv);

  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Runs one command and every task it started. The reply as the runner writes it,
  // {"ok":VALUE} or {"error":TEXT}; "unhandled" when the name is no command.
  std::string call(std::string_view name, const commands::Json& args = commands::Json::object());

  // call() with allocation number `allocation` of the command made to fail
  // (support/allocations.h); `failed` tells whether that allocation came before the
  // answer. Allocations after the answer are the caller's (freeing the request's JSON
  // allocates), so they never fail.
  std::string call_failing(std::string_view name, const commands::Json& args, size_t allocation,
                           bool& failed);

  // The VALUE of an ok reply; any other reply fails the test and gives null.
  commands::Json value(std::string_view name,
                       const commands::Json& args = commands::Json::object());

  // Opens a file holding this CSV text (kept until the driver ends); the reply.
  std::string open(const std::string& csv);

  // The document itself, for states the commands cannot make or show. Every task has
  // ended when a call returns, so the test is the only one using it then. Throws when
  // there is no document.
  model::CsvDocument& document();

  // table_text() of the document.
  std::string table();
  // table_text(), then the filters and the view (where there are any), the dirty flag and
  // the history's sizes: "P,Q|1,2|3,4 filters=0:x view=1 dirty undo=1 redo=0"; "no
  // document" before the first.
  std::string state();
  // state(), then what the document knows of its file: " path=PATH", " bom" when the file
  // began with a byte order mark, " crlf" when its lines end in CR LF.
  std::string state_with_file();

 private:
  std::string run(std::string_view name, const commands::Json& args,
                  std::optional<size_t> allocation, bool& failed);

  model::CsvCache cache_;
  std::deque<TempFile> files_;  // never moved: each removes its folder when destroyed

 public:
  // Answers queued for the dialogs, and the dialogs shown.
  tools::QueuedDialogs dialogs;
  // Declared after what the tasks use, so that it joins them first.
  tools::JoiningTaskRuntime tasks;
  // What the commands get; a test may swap a service for its own.
  commands::CommandContext context{&cache_, &tasks, &dialogs};
};

}  // namespace rowlark::testing
