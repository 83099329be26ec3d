/*
 * Runs a reference script as a child process and returns its JSON answer. The request is written
 * as JSON into a fresh temporary folder, and the script runs through the shell with its input,
 * output and error streams redirected to files in that folder. The output file is then parsed.
 * reference_path looks up scripts under the source tree's tests/reference folder.
 */
#include "csvfile/reference_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace rowlark::csvfile::testing {
namespace {

// Wraps text in single quotes for the shell. An embedded quote closes the quoting, adds an escaped
// quote and reopens it, so it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

std::string reference_path(const std::string& name) {
  return std::string(ROWLARK_SOURCE_DIR) + "/tests/reference/" + name;
}

ReferenceAnswer run_reference(const std::string& interpreter, const std::string& script,
                              const nlohmann::json& request) {
  ReferenceAnswer result;
  // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is passed
  // to it.
  std::string folder_template =
      (std::filesystem::temp_directory_path() / "rowlark-reference-XXXXXX").string();
  if (!mkdtemp(folder_template.data())) {
    result.error = "cannot create a temporary folder";
    return result;
  }
  const std::filesystem::path folder(folder_template);
  const std::filesystem::path input = folder / "request.json";
  const std::filesystem::path output = folder / "answer.json";
  const std::filesystem::path errors = folder / "errors.txt";
  std::ofstream(input, std::ios::binary) << request.dump();

  const std::string command = shell_quoted(interpreter) + " " +
                              shell_quoted(reference_path(script)) + " < " +
                              shell_quoted(input.string()) + " > " + shell_quoted(output.string()) +
                              " 2> " + shell_quoted(errors.string());
  // Both output files are read and the folder is removed before the status is judged, so no branch
  // below leaves the folder behind.
  const int status = std::system(command.c_str());
  const std::string answer_text = read_whole(output);
  const std::string error_text = read_whole(errors);
  std::filesystem::remove_all(folder);

  if (status == -1 || !WIFEXITED(status)) {
    result.error = "could not run " + interpreter;
  } else if (WEXITSTATUS(status) == 127) {
    result.error = interpreter + " was not found on PATH";
  } else if (WEXITSTATUS(status) != 0) {
    result.error = interpreter + " " + script + " failed: " + error_text;
  } else {
    // Parsing without exceptions gives a discarded value for text that is not JSON, and the next
    // line checks for that.
    result.answer = nlohmann::json::parse(answer_text, nullptr, /*allow_exceptions=*/false);
    if (result.answer.is_discarded()) {
      result.error = script + " printed no JSON: " + answer_text.substr(0, 200);
    } else {
      result.ok = true;
    }
  }
  return result;
}

}  // namespace rowlark::csvfile::testing
