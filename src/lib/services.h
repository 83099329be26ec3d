#pragma once
// The engine's dialog and task interfaces on top of the shell's, and the command handler
// that the shell calls.

#include <string>

#include "commands/dispatch.h"
#include "shell/shell.h"

namespace rowlark::lib {

class ShellDialogService : public commands::DialogService {
 public:
  explicit ShellDialogService(shell::Dialogs& dialogs) : dialogs_(dialogs) {}
  std::optional<commands::DialogChoice> pick_file(
      const std::vector<commands::DialogFilter>& filters, const std::string& start_folder) override;
  std::optional<commands::DialogChoice> save_file(const commands::DialogFilter& filter,
                                                  const std::string& default_name,
                                                  const std::string& start_folder) override;
  bool ask(const std::string& title, const std::string& text, const std::string& confirm_label,
           const std::string& decline_label) override;

 private:
  shell::Dialogs& dialogs_;
};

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
