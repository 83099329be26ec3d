#pragma once
// The one way a JSON value becomes text, for the engine's replies, the shell's answers and
// events, and the runner's lines.

#include <string>

#include <nlohmann/json.hpp>

namespace rowlark::json {

// Compact text of `value`. Invalid UTF-8 (a file name may hold any bytes) is written as
// U+FFFD instead of throwing, so a reply is always sent.
inline std::string to_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace rowlark::json
