#pragma once
// One command through the real command handler, for the benchmarks.

#include <string>

#include "commands/dispatch.h"

namespace rowlark::bench {

// Runs `name` with `args`; the reply's JSON text goes to `reply`. True when it succeeded.
inline bool call_command(commands::CommandContext& context, const std::string& name,
                         commands::Json args, std::string& reply) {
  bool ok = false;
  commands::Request request{name, std::move(args), [&](bool success, std::string json) {
                              ok = success;
                              reply = std::move(json);
                            }};
  commands::dispatch_command(std::move(request), context);
  return ok;
}

}  // namespace rowlark::bench
