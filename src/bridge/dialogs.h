#pragma once
// The native dialogs: shown by the shell, asked by the engine's dialog commands (or by a
// fake in the runner and the tests).

#include <optional>
#include <string>
#include <vector>

namespace rowlark::bridge {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for every file
};

struct FileChoice {
  enum class Kind { Path, Url };
  Kind kind = Kind::Path;  // a URL when the chosen file has no local path
  std::string value;       // a path (any bytes) or a URL text
};

// Each call blocks the calling thread until the user answers; called from a worker
// thread, the dialog is shown on the main loop while the caller waits. The engine never
// calls one with the CsvCache lock held.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // `start_folder` (a local path, any bytes): where a file dialog opens (the engine gives
  // the open document's folder); empty for the toolkit's own choice.
  virtual std::optional<FileChoice> pick_file(const std::vector<FileFilter>& filters,
                                              const std::string& start_folder) = 0;
  virtual std::optional<FileChoice> save_file(const FileFilter& filter,
                                              const std::string& proposed_name,
                                              const std::string& start_folder) = 0;
  // A message dialog with two buttons; true when the confirming one was chosen.
  virtual bool ask(const std::string& title, const std::string& text,
                   const std::string& confirm_label, const std::string& decline_label) = 0;
};

}  // namespace rowlark::bridge
