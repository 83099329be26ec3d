#pragma once
// One call of the page, as the shell receives it and the engine's command handler takes
// it: start-up hands the one to the other as it is.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace rowlark::bridge {

using Json = nlohmann::ordered_json;

// Answers one call exactly once: ok with the JSON text of the reply, or a failure whose
// JSON text is the error as a JSON string.
using Answer = std::function<void(bool ok, std::string json)>;

struct Request {
  std::string name;
  Json args = Json::object();
  Answer answer;
};

}  // namespace rowlark::bridge
