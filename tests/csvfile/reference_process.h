#pragma once
// Runs a reference implementation under tests/reference (a node or Python script) on a
// JSON request and hands back its JSON answer, for tests that compare the engine with it.

#include <string>

#include <nlohmann/json.hpp>

namespace rowlark::csvfile::testing {

struct ReferenceAnswer {
  bool ok = false;
  std::string error;  // when !ok: why the script could not be run or answered badly
  nlohmann::json answer;
};

// Runs `interpreter` (looked up on PATH unless it holds a "/") on tests/reference/`script`
// with `request` on standard input.
ReferenceAnswer run_reference(const std::string& interpreter, const std::string& script,
                              const nlohmann::json& request);

// Absolute path of tests/reference/`name`.
std::string reference_path(const std::string& name);

}  // namespace rowlark::csvfile::testing
