// Rowlark's start-up around the end-to-end tests' own page:
//   rowlark_e2e_host FILE DELAY_MS
// The page starts listening for "open-file" only after DELAY_MS, which it asks for with the
// extra command "listen_delay". Three more commands show the native dialogs through the
// engine's dialog interface from a worker task, as the engine's dialog commands do. Every
// other command goes to the engine as in the real program.

#include <string>

#include "lib/run.h"
#include "lib/services.h"

namespace rowlark::lib {
std::vector<shell::EmbeddedAsset> late_page_assets();
}

namespace {

using namespace rowlark;

std::string choice_json(const std::optional<commands::FileChoice>& choice) {
  if (!choice) return "null";
  return shell::Json{{"kind", choice->kind == commands::FileChoice::Kind::Url ? "url" : "path"},
                     {"value", choice->value}}
      .dump();
}

// Runs `work` on a worker task with the shell's dialogs, which the engine uses as they are.
template <class Work>
void on_task(shell::Request request, shell::App& app, Work work) {
  shell::Dialogs* dialogs = &app.dialogs();
  app.spawn_task([request = std::move(request), dialogs, work] {
    request.answer(true, work(*dialogs, request.args));
  });
}

}  // namespace

int main() {
  const auto arguments = shell::process_arguments();
  const std::string delay = arguments.size() > 2 ? arguments[2] : "0";
  auto engine = lib::make_command_handler();
  lib::run_with(lib::late_page_assets(), [engine, delay](shell::Request request, shell::App& app) {
    if (request.name == "listen_delay") {
      request.answer(true, std::to_string(std::stoi(delay)));
    } else if (request.name == "e2e_pick_file") {
      on_task(std::move(request), app, [](commands::Dialogs& dialogs, const shell::Json& args) {
        return choice_json(
            dialogs.pick_file({{"CSV files", {"csv", "tsv", "txt"}}, {"All files", {"*"}}},
                              args.value("folder", std::string())));
      });
    } else if (request.name == "e2e_save_file") {
      on_task(std::move(request), app, [](commands::Dialogs& dialogs, const shell::Json& args) {
        return choice_json(dialogs.save_file({"CSV files", {"csv"}},
                                             args.value("name", std::string()),
                                             args.value("folder", std::string())));
      });
    } else if (request.name == "e2e_ask") {
      on_task(std::move(request), app, [](commands::Dialogs& dialogs, const shell::Json&) {
        return shell::Json(dialogs.ask("Unsaved changes", "You have unsaved changes. Discard them?",
                                       "Discard", "Cancel"))
            .dump();
      });
    } else {
      return engine(std::move(request), app);
    }
    return true;
  });
  return 0;
}
