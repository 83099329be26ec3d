#pragma once
// The command handler: the one entry point for every command the page calls.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/dialogs.h"
#include "bridge/request.h"
#include "model/csv_cache.h"

namespace rowlark::commands {

using Json = nlohmann::ordered_json;

// The call and the native dialogs, as the shell has them (see bridge/).
using bridge::Answer;
using bridge::Dialogs;
using bridge::FileChoice;
using bridge::FileFilter;
using bridge::Request;

// The asynchronous run time on which the dialog commands run as tasks.
class TaskRuntime {
 public:
  virtual ~TaskRuntime() = default;
  virtual void spawn(std::function<void()> task) = 0;
};

// What the shell hands the handler: the managed state and the platform services.
struct CommandContext {
  model::CsvCache* cache = nullptr;  // the managed state "cache"; null when not managed
  TaskRuntime* tasks = nullptr;
  Dialogs* dialogs = nullptr;
};

// Handles a request whose name is one of the thirty commands (answering it, now or
// when its task ends) and returns true; returns false, leaving it unanswered, otherwise.
// A task keeps a reference to `context`, which must outlive every task started.
bool dispatch_command(Request request, CommandContext& context);

// The shell's failure text for a name that no handler took.
std::string unknown_command_text(const std::string& name);

}  // namespace rowlark::commands
