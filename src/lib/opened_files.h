#pragma once
// Files that reach the application from outside the page: named on the command line, or
// handed over by the desktop while it runs. Both end as the page's event "open-file".

#include <memory>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace rowlark::lib {

// Listens for "deep-link://new-url" for the whole run and, when the command line names a
// file, starts the command-line thread (ending the process with "failed to spawn thread"
// when it cannot). Always succeeds.
std::optional<std::string> setup_hook(shell::App& app);

// Sends each local file URL of the JSON array `payload` as "open-file", in order; ignores
// the whole payload unless it is an array of valid URL texts, and skips a URL that is not
// local.
void on_deep_link(shell::AppHandle& app, const std::string& payload);

// Waits 800 ms, then sends `path` unchanged as "open-file".
void launch_file_thread(std::shared_ptr<shell::AppHandle> app, std::string path);

// Sends "open-file" with `path` as a JSON string: the path itself, or for a name that is
// not UTF-8 its file URL, which open_file_path takes back to the same bytes. An event that
// finds no listener yet is kept for the page's first listener: a slow start must not lose
// the file the user named. Fails with the shell's error.
std::optional<std::string> emit_open_file(shell::AppHandle& app, const std::string& path);

}  // namespace rowlark::lib
