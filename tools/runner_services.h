#pragma once
// The headless command runner's stand-ins for the shell: a task run time whose tasks
// are waited for before the next request, and dialogs answered from a queue.

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatch.h"

namespace rowlark::tools {

class JoiningTaskRuntime : public commands::TaskRuntime {
 public:
  ~JoiningTaskRuntime() override { wait_all(); }
  void spawn(std::function<void()> task) override;
  // Waits until every task spawned so far has ended.
  void wait_all();

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// Answers dialogs from queued answers ("open", "save", "message"); a dialog with no
// queued answer of its kind is dismissed. Records every dialog shown, in order.
class QueuedDialogs : public commands::Dialogs {
 public:
  // Queues one answer line's "answer" for a dialog kind; returns an error text for a
  // line it cannot take.
  std::optional<std::string> queue(const std::string& kind, const commands::Json& answer);

  std::optional<commands::FileChoice> pick_file(const std::vector<commands::FileFilter>& filters,
                                                const std::string& start_folder) override;
  std::optional<commands::FileChoice> save_file(const commands::FileFilter& filter,
                                                const std::string& default_name,
                                                const std::string& start_folder) override;
  bool ask(const std::string& title, const std::string& text, const std::string& confirm_label,
           const std::string& decline_label) override;

  // The dialogs shown since the last call, as JSON objects.
  commands::Json take_shown();

 private:
  std::optional<commands::FileChoice> next_file(std::deque<commands::Json>& queue);

  std::mutex mutex_;
  std::deque<commands::Json> open_answers_;
  std::deque<commands::Json> save_answers_;
  std::deque<bool> message_answers_;
  commands::Json shown_ = commands::Json::array();
};

// Runs the runner's line protocol from `in` to `out` until the end of input.
void run_command_lines(std::istream& in, std::ostream& out);

}  // namespace rowlark::tools
