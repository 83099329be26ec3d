#include "lib/services.h"

#include <memory>

namespace rowlark::lib {
namespace {

// The services the engine reaches through CommandContext, made once for the application.
// The context lives here, as long as the handler: a task started by a command keeps it.
struct EngineServices {
  explicit EngineServices(shell::App& app)
      : tasks(app), context{app.state<model::CsvCache>(), &tasks, &app.dialogs()} {}
  ShellTaskRuntime tasks;
  commands::CommandContext context;
};

}  // namespace

shell::Builder::CommandHandler make_command_handler() {
  auto services = std::make_shared<std::unique_ptr<EngineServices>>();
  return [services](shell::Request request, shell::App& app) {
    if (!*services) *services = std::make_unique<EngineServices>(app);
    return commands::dispatch_command(std::move(request), (*services)->context);
  };
}

}  // namespace rowlark::lib
