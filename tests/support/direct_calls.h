#pragma once
// Calls commands on a document built in the test (for states no command makes yet, such
// as a filtered view), with the runner's queued dialogs and joined tasks.

#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "runner_services.h"

namespace rowlark::testing {

// A document with these headers and rows.
inline model::CsvDocument make_document(const std::vector<std::string>& headers,
                                        const std::vector<std::vector<std::string>>& rows) {
  model::CsvDocument document;
  document.headers = headers;
  for (const std::vector<std::string>& row : rows) {
    document.rows.push_back(document.rows.make_row(row));
  }
  return document;
}

class DirectCalls {
 public:
  explicit DirectCalls(std::optional<model::CsvDocument> document = std::nullopt) {
    if (document) {
      model::CsvCache::Lock lock(cache);
      lock.replace(std::move(*document));
    }
  }

  // The reply as the runner writes it: {"ok":VALUE} or {"error":TEXT}; "unhandled" when
  // the name is no command.
  std::string call(const std::string& name, const commands::Json& args = commands::Json::object()) {
    std::string reply = "no answer";
    commands::Request request{name, args, [&](bool ok, std::string json) {
                                reply = (ok ? "{\"ok\":" : "{\"error\":") + json + "}";
                              }};
    const bool handled = commands::dispatch_command(std::move(request), context);
    tasks.wait_all();
    return handled ? reply : "unhandled";
  }

  // Runs `look` on the document (or null) with the lock held.
  template <typename Look>
  auto with_document(Look&& look) {
    model::CsvCache::Lock lock(cache);
    return look(lock.document());
  }

  model::CsvCache cache;
  tools::JoiningTaskRuntime tasks;
  tools::QueuedDialogs dialogs;
  commands::CommandContext context{&cache, &tasks, &dialogs};
};

}  // namespace rowlark::testing
