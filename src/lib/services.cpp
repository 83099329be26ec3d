#include "lib/services.h"

#include <memory>

namespace rowlark::lib {
namespace {

shell::FileFilter to_shell(const commands::DialogFilter& filter) {
  return shell::FileFilter{filter.name, filter.extensions};
}

std::optional<commands::DialogChoice> to_engine(const std::optional<shell::FileChoice>& choice) {
  if (!choice) return std::nullopt;
  using Kind = commands::DialogChoice::Kind;
  return commands::DialogChoice{choice->is_url ? Kind::Url : Kind::Path, choice->value};
}

// The services the engine reaches through CommandContext, made once for the application.
// The context lives here, as long as the handler: a task started by a command keeps it.
struct EngineServices {
  explicit EngineServices(shell::App& app)
      : dialogs(app.dialogs()),
        tasks(app),
        context{app.state<model::CsvCache>(), &tasks, &dialogs} {}
  ShellDialogService dialogs;
  ShellTaskRuntime tasks;
  commands::CommandContext context;
};

}  // namespace

std::optional<commands::DialogChoice> ShellDialogService::pick_file(
    const std::vector<commands::DialogFilter>& filters, const std::string& start_folder) {
  std::vector<shell::FileFilter> converted;
  for (const auto& filter : filters) converted.push_back(to_shell(filter));
  return to_engine(dialogs_.pick_file(converted, start_folder));
}

std::optional<commands::DialogChoice> ShellDialogService::save_file(
    const commands::DialogFilter& filter, const std::string& default_name,
    const std::string& start_folder) {
  return to_engine(dialogs_.save_file(to_shell(filter), default_name, start_folder));
}

bool ShellDialogService::ask(const std::string& title, const std::string& text,
                             const std::string& confirm_label, const std::string& decline_label) {
  return dialogs_.ask(title, text, confirm_label, decline_label);
}

shell::Builder::CommandHandler make_command_handler() {
  auto services = std::make_shared<std::unique_ptr<EngineServices>>();
  return [services](shell::Request request, shell::App& app) {
    if (!*services) *services = std::make_unique<EngineServices>(app);
    return commands::dispatch_command(
        commands::Request{std::move(request.name), std::move(request.args),
                          std::move(request.answer)},
        (*services)->context);
  };
}

}  // namespace rowlark::lib
