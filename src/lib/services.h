#pragma once
// The engine's task interface on top of the shell's, and the command handler that the
// shell calls. The shell's calls and dialogs are the engine's own (bridge/), so they pass
// through as they are.

#include <functional>

#include "commands/dispatch.h"
#include "shell/shell.h"

namespace rowlark::lib {

class ShellTaskRuntime : public commands::TaskRuntime {
 public:
  explicit ShellTaskRuntime(shell::App& app) : app_(app) {}
  void spawn(std::function<void()> task) override { app_.spawn_task(std::move(task)); }

 private:
  shell::App& app_;
};

// The command handler for the shell: hands each page call to dispatch_command with the
// managed CsvCache and the shell's services (made on the first call); false when the call
// is none of the engine's commands.
shell::Builder::CommandHandler make_command_handler();

}  // namespace rowlark::lib
