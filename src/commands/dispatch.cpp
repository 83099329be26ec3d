#include "commands/dispatch.h"

#include <array>
#include <string_view>

#include "commands/command_support.h"
#include "commands/open_fetch.h"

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
    {"open_csv_dialog", nullptr, true},
    {"new_file", new_file, false},
    {"fetch_rows", fetch_rows, false},
    {"update_cell", nullptr, false},
    {"update_header", nullptr, false},
    {"add_row", nullptr, false},
    {"delete_row", nullptr, false},
    {"duplicate_row", nullptr, false},
    {"add_column", nullptr, false},
    {"delete_column", nullptr, false},
    {"reorder_column", nullptr, false},
    {"save_csv", nullptr, false},
    {"save_csv_dialog", nullptr, true},
    {"search_csv", nullptr, false},
    {"replace_all", nullptr, false},
    {"replace_one", nullptr, false},
    {"sort_column", nullptr, false},
    {"set_filter", nullptr, false},
    {"clear_filter", nullptr, false},
    {"clear_all_filters", nullptr, false},
    {"get_filter_state", nullptr, false},
    {"export_filtered", nullptr, true},
    {"copy_range", nullptr, false},
    {"cut_range", nullptr, false},
    {"paste_range", nullptr, false},
    {"describe_column", nullptr, false},
    {"open_file_path", open_file_path, false},
    {"confirm_discard", nullptr, true},
    {"undo", nullptr, false},
    {"redo", nullptr, false},
}};

void answer(const Answer& answer, const Outcome& outcome) {
  if (outcome.ok) {
    answer(true, outcome.payload);
  } else {
    answer(false, to_json_text(Json(outcome.payload)));
  }
}

Outcome run(const CommandEntry& entry, const Json& args, CommandContext& context) {
  try {
    return entry.handler(Call{entry.name, args, context});
  } catch (const ShellFailure& failure) {
    return Outcome::error(failure.text);
  }
}

}  // namespace

std::string unknown_command_text(const std::string& name) {
  return "Command " + name + " not found";
}

bool dispatch_command(Request request, CommandContext& context) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.name != request.name) continue;
    if (!entry.handler) return false;
    if (entry.asynchronous && context.tasks) {
      context.tasks->spawn([&entry, args = std::move(request.args),
                            respond = std::move(request.answer),
                            &context]() mutable { answer(respond, run(entry, args, context)); });
      return true;
    }
    answer(request.answer, run(entry, request.args, context));
    return true;
  }
  return false;
}

}  // namespace rowlark::commands
