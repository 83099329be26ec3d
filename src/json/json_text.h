#pragma once
// How a JSON value held as nlohmann::ordered_json becomes text: the shell's answers and
// events, the runner's lines, and the engine's error texts. The engine's replies are not
// built as such values: the commands write them straight as text (Reply and
// append_json_string in commands/command_support.h), since a reply may carry millions of
// cells.

#include <string>

#include <nlohmann/json.hpp>

namespace rowlark::json {

// Compact text of `value`. Invalid UTF-8 (a file name may hold any bytes) is written as
// U+FFFD instead of throwing, so a reply is always sent.
inline std::string to_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace rowlark::json
