// The command handler the shell calls: dialog commands run as tasks of the shell, after
// the handler has returned.

#include "lib/services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "model/csv_cache.h"

namespace rowlark::lib {
namespace {

// Answers every message dialog with "Discard"; file dialogs are dismissed.
class DiscardingDialogs : public shell::Dialogs {
 public:
  std::optional<shell::FileChoice> pick_file(const std::vector<shell::FileFilter>&,
                                             const std::string&) override {
    return std::nullopt;
  }
  std::optional<shell::FileChoice> save_file(const shell::FileFilter&, const std::string&,
                                             const std::string&) override {
    return std::nullopt;
  }
  bool ask(const std::string&, const std::string&, const std::string&,
           const std::string&) override {
    return true;
  }
};

// Keeps the tasks it is given until run_tasks(), as a busy worker pool would.
class LaterTasksApp : public shell::App {
 public:
  LaterTasksApp() { states_[typeid(model::CsvCache)] = std::make_shared<model::CsvCache>(); }
  std::shared_ptr<shell::AppHandle> handle() override { return nullptr; }
  shell::Dialogs& dialogs() override { return dialogs_; }
  void spawn_task(std::function<void()> task) override { tasks_.push_back(std::move(task)); }
  void add_operation(const std::string&, shell::OperationHandler) override {}
  void run_tasks() {
    for (; !tasks_.empty(); tasks_.pop_front()) tasks_.front()();
  }

 protected:
  std::map<std::type_index, std::shared_ptr<void>>& states() override { return states_; }

 private:
  DiscardingDialogs dialogs_;
  std::deque<std::function<void()>> tasks_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// Overwrites the stack the handler's call used, so that anything left pointing there
// reads garbage.
[[gnu::noinline]] void scrub_stack() {
  volatile char bytes[64 * 1024];
  std::memset(const_cast<char*>(bytes), 0xA5, sizeof bytes);
}

// Starts two dialog commands, lets their handler calls return, and only then runs their
// tasks; 0 when both answered as they should.
int answers_of_later_tasks() {
  LaterTasksApp app;
  shell::Builder::CommandHandler handler = make_command_handler();
  std::vector<std::string> replies;
  for (const char* name : {"confirm_discard", "export_filtered"}) {
    auto record = [&](bool ok, std::string json) {
      replies.push_back((ok ? "ok " : "error ") + json);
    };
    if (!handler(shell::Request{name, shell::Json::object(), record}, app)) return 2;
  }
  scrub_stack();
  app.run_tasks();
  return replies == std::vector<std::string>{"ok true", "error \"No file loaded\""} ? 0 : 1;
}

// Regression: the context handed to a dialog command's task lived on the handler's
// stack, so the first confirm_discard in the program read freed memory and crashed it.
TEST(CommandHandler, DialogTasksOutliveTheCallThatStartedThem) {
  EXPECT_EXIT(std::exit(answers_of_later_tasks()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace rowlark::lib
