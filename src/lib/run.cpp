/*
 * Starts the application on the shell. run_with configures a builder with plugins, one shared
 * CsvCache, the command handler and the setup hook. It then builds the context on a short-lived
 * thread and hands it to the builder's run. The only data that thread shares with its caller is
 * the job it is given, and that job is read back only after the join.
 */
#include "lib/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <variant>

#include "commands/dispatch.h"
#include "lib/opened_files.h"
#include "lib/page_assets.h"
#include "lib/rowlark_context.h"
#include "lib/services.h"
#include "model/csv_cache.h"
#include "shell/bootstrap.h"
#include "shell/shell.h"

namespace rowlark::lib {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

// Carries the page in and the built context out. It lives on the caller's stack, which holds only
// because the caller joins the thread before returning.
struct ContextJob {
  std::vector<shell::EmbeddedAsset> page;
  shell::AppContext context;
};

void* build_context_thread(void* data) {
  // Named by itself: naming it from outside races with a thread this short-lived.
  pthread_setname_np(pthread_self(), "build-context");
  auto* job = static_cast<ContextJob*>(data);
  // The page becomes the assets, together with the hash of the shell's bootstrap script.
  shell::Assets assets{std::move(job->page), {std::string(shell::bootstrap_script_hash())}};
  auto built = build_app_context(std::move(assets));
  // A failed build ends the whole process from this thread, with the reason as its message.
  if (auto* error = std::get_if<std::string>(&built)) die(*error);
  job->context = std::move(std::get<shell::AppContext>(built));
  return nullptr;
}

// The context is built in one large step; it gets a thread with a stack big enough for it.
shell::AppContext build_context_on_thread(std::vector<shell::EmbeddedAsset> page) {
  ContextJob job{std::move(page), {}};
  pthread_attr_t attributes;
  pthread_t thread;
  if (pthread_attr_init(&attributes) != 0 ||
      pthread_attr_setstacksize(&attributes, kContextStack) != 0 ||
      pthread_create(&thread, &attributes, build_context_thread, &job) != 0) {
    // If any of the three steps fails, the process ends. Because die never returns, the attributes
    // are destroyed only on the success path.
    die("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attributes);
  // The join makes the thread's write to job.context visible here before it is moved out.
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

}  // namespace

void run() { run_with(page_assets(), make_command_handler()); }

void run_with(std::vector<shell::EmbeddedAsset> page, shell::Builder::CommandHandler commands) {
  shell::Builder builder;
  builder.plugin(shell::dialog_plugin())
      .plugin(shell::opened_files_plugin())
      .plugin(shell::clipboard_plugin());
  builder.manage(std::make_shared<model::CsvCache>());
  builder.commands(std::move(commands), commands::unknown_command_text);
  builder.setup(setup_hook);
  shell::AppContext context = build_context_on_thread(std::move(page));
  if (auto failure = builder.run(std::move(context))) {
    die("error while running Rowlark: " + *failure);
  }
}

}  // namespace rowlark::lib
