#include "commands/dispatch.h"

#include <array>
#include <functional>
#include <memory>
#include <new>
#include <string_view>

#include "commands/clipboard_commands.h"
#include "commands/command_support.h"
#include "commands/dialog_commands.h"
#include "commands/edit_commands.h"
#include "commands/filter_commands.h"
#include "commands/history_commands.h"
#include "commands/open_fetch.h"
#include "commands/save_commands.h"
#include "commands/search_commands.h"
#include "commands/sort_commands.h"
#include "commands/stats_commands.h"

namespace rowlark::commands {

namespace {

using Handler = Outcome (*)(const Call& call);

struct CommandEntry {
  std::string_view name;
  Handler handler;    // null: not built yet, so the name is not handled
  bool asynchronous;  // runs as a task on the run time
};

// The thirty commands, in the order names are compared.
constexpr std::array<CommandEntry, 30> kCommands{{
    {"open_csv_dialog", open_csv_dialog, true},
    {"new_file", new_file, false},
    {"fetch_rows", fetch_rows, false},
    {"update_cell", update_cell, false},
    {"update_header", update_header, false},
    {"add_row", add_row, false},
    {"delete_row", delete_row, false},
    {"duplicate_row", duplicate_row, false},
    {"add_column", add_column, false},
    {"delete_column", delete_column, false},
    {"reorder_column", reorder_column, false},
    {"save_csv", save_csv, false},
    {"save_csv_dialog", save_csv_dialog, true},
    // A search of millions of rows runs off the main thread, so the window keeps painting.
    {"search_csv", search_csv, true},
    {"replace_all", replace_all, false},
    {"replace_one", replace_one, false},
    {"sort_column", sort_column, false},
    {"set_filter", set_filter, false},
    {"clear_filter", clear_filter, false},
    {"clear_all_filters", clear_all_filters, false},
    {"get_filter_state", get_filter_state, false},
    {"export_filtered", export_filtered, true},
    {"copy_range", copy_range, false},
    {"cut_range", cut_range, false},
    {"paste_range", paste_range, false},
    {"describe_column", describe_column, false},
    {"open_file_path", open_file_path, false},
    {"confirm_discard", confirm_discard, true},
    {"undo", undo, false},
    {"redo", redo, false},
}};

// The JSON text of kOutOfMemory, as the reply carries it.
constexpr const char* kOutOfMemoryJson = "\"IO error: Cannot allocate memory\"";

// Answers out of memory, if anything can still be sent; for the paths where even writing
// an error reply failed.
void answer_out_of_memory(const Answer& respond) {
  if (!respond) return;
  try {
    respond(false, kOutOfMemoryJson);
  } catch (const std::bad_alloc&) {
  }
}

// A value moves on as it is (a reply may be large); an error becomes its JSON string.
void answer(const Answer& respond, Outcome outcome) {
  if (outcome.ok) {
    respond(true, std::move(outcome.payload));
  } else {
    respond(false, json::to_text(Json(outcome.payload)));
  }
}

// Runs a handler. Running out of memory anywhere in a command ends that command with an
// error, never the process; a command that changes the document does so only once
// everything that can fail is done, so the error is the truth.
template <typename Work>
Outcome guarded(Work&& work) {
  try {
    return work();
  } catch (CallRefused& refusal) {
    return Outcome::error(std::move(refusal.text));
  } catch (const std::bad_alloc&) {
    return Outcome::error(kOutOfMemory);
  }
}

Outcome run(const CommandEntry& entry, const Json& args, CommandContext& context) {
  return guarded([&] { return entry.handler(Call{entry.name, args, context}); });
}

// The body of a command's task: out of memory is answered like any failure, since an
// exception that left the task's thread would end the process. A task may wait on a
// dialog, so a continuation runs right here.
void run_task(const CommandEntry& entry, Request& request, CommandContext& context) noexcept {
  try {
    Outcome outcome = run(entry, request.args, context);
    if (outcome.then) outcome = guarded(outcome.then);
    answer(request.answer, std::move(outcome));
  } catch (const std::bad_alloc&) {
    answer_out_of_memory(request.answer);
  }
}

// A synchronous command that must wait on a dialog goes on as a task: the dialog is
// shown by the thread that runs the synchronous commands, which must not wait for it.
void continue_as_task(Request& request, std::function<Outcome()> then, CommandContext& context) {
  if (!context.tasks) {
    answer(request.answer, guarded(then));
    return;
  }
  std::shared_ptr<Request> pending;
  try {
    pending = std::make_shared<Request>(std::move(request));
    context.tasks->spawn([pending, then = std::move(then)]() noexcept {
      try {
        answer(pending->answer, guarded(then));
      } catch (const std::bad_alloc&) {
        answer_out_of_memory(pending->answer);
      }
    });
  } catch (const std::bad_alloc&) {
    answer_out_of_memory(pending ? pending->answer : request.answer);
  }
}

}  // namespace

std::string unknown_command_text(const std::string& name) {
  return "Command " + name + " not found";
}

bool dispatch_command(Request request, CommandContext& context) {
  const CommandEntry* entry = nullptr;
  for (const CommandEntry& candidate : kCommands) {
    if (candidate.name == request.name) {
      entry = &candidate;
      break;
    }
  }
  if (!entry || !entry->handler) return false;
  if (entry->asynchronous && context.tasks) {
    // Held apart from the task so that a task that cannot be started is still answered.
    std::shared_ptr<Request> pending;
    try {
      pending = std::make_shared<Request>(std::move(request));
      context.tasks->spawn([entry, pending, &context] { run_task(*entry, *pending, context); });
    } catch (const std::bad_alloc&) {
      answer_out_of_memory(pending ? pending->answer : request.answer);
    }
    return true;
  }
  try {
    Outcome outcome = run(*entry, request.args, context);
    if (outcome.then) {
      continue_as_task(request, std::move(outcome.then), context);
    } else {
      answer(request.answer, std::move(outcome));
    }
  } catch (const std::bad_alloc&) {
    answer_out_of_memory(request.answer);
  }
  return true;
}

}  // namespace rowlark::commands
