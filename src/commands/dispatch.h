#pragma once
// The command handler: the one entry point for every command the page calls.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/csv_cache.h"

namespace rowlark::commands {

using Json = nlohmann::ordered_json;

// Answers one call exactly once: ok with the JSON text of the reply, or a failure whose
// JSON text is the error as a JSON string.
using Answer = std::function<void(bool ok, std::string json)>;

struct Request {
  std::string name;
  Json args = Json::object();
  Answer answer;
};

// Native dialogs, shown by the shell (or a fake). Each call blocks the calling task's
// thread until the user answers; none is ever called with the CsvCache lock held.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct DialogChoice {
  enum class Kind { Path, Url };
  Kind kind;
  std::string value;  // a path (any bytes) or a URL text
};
class DialogService {
 public:
  virtual ~DialogService() = default;
  // `start_folder`: the folder the file dialogs open in (the open document's folder), or
  // empty for the dialog's own choice.
  virtual std::optional<DialogChoice> pick_file(const std::vector<DialogFilter>& filters,
                                                const std::string& start_folder) = 0;
  virtual std::optional<DialogChoice> save_file(const DialogFilter& filter,
                                                const std::string& default_name,
                                                const std::string& start_folder) = 0;
  // A message dialog with two buttons; true when the confirming one was chosen.
  virtual bool ask(const std::string& title, const std::string& text,
                   const std::string& confirm_label, const std::string& decline_label) = 0;
};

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
  DialogService* dialogs = nullptr;
};

// Handles a request whose name is one of the thirty commands (answering it, now or
// when its task ends) and returns true; returns false, leaving it unanswered, otherwise.
// A task keeps a reference to `context`, which must outlive every task started.
bool dispatch_command(Request request, CommandContext& context);

// The shell's failure text for a name that no handler took.
std::string unknown_command_text(const std::string& name);

}  // namespace rowlark::commands
