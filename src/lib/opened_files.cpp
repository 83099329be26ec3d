/*
 * Routes files that reach the application from outside to the page's "open-file" event. setup_hook
 * listens for desktop deep links for the whole run. When a command-line argument exists, it also
 * starts a detached thread that delivers that argument after a delay. Both paths end in
 * emit_open_file, which asks the shell to hold the event until the page listens.
 */
#include "lib/opened_files.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "text/file_url.h"

namespace rowlark::lib {
namespace {

constexpr char kOpenFile[] = "open-file";
constexpr char kOpenUrls[] = "deep-link://new-url";

}  // namespace

std::optional<std::string> emit_open_file(shell::AppHandle& app, const std::string& path) {
  return app.emit(kOpenFile, shell::Json(text::path_as_text(path)).dump(),
                  shell::Delivery::HoldUntilListened);
}

void on_deep_link(shell::AppHandle& app, const std::string& payload) {
  const auto urls = shell::Json::parse(payload, nullptr, false);
  // Every entry is checked before any event is sent, so one bad entry drops the whole payload
  // instead of sending only part of it.
  if (!urls.is_array()) return;
  for (const auto& url : urls) {
    if (!url.is_string() || !text::parse_url(url.get<std::string>())) return;
  }
  for (const auto& url : urls) {
    auto path = text::file_url_to_path(url.get<std::string>());
    // A URL that gives no local path is skipped, and a failed send is ignored so that later URLs
    // still go out.
    if (path) (void)emit_open_file(app, *path);
  }
}

void launch_file_thread(std::shared_ptr<shell::AppHandle> app, std::string path) {
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  (void)emit_open_file(*app, path);
}

std::optional<std::string> setup_hook(shell::App& app) {
  auto handle = app.handle();
  handle->listen(kOpenUrls,
                 [handle](const std::string& payload) { on_deep_link(*handle, payload); });
  const auto arguments = shell::process_arguments();
  if (arguments.size() > 1) {
    try {
      // The thread gets a copy of the shared handle, which keeps the application handle alive
      // after setup returns. Only the first argument after the program name is used.
      std::thread(launch_file_thread, handle, arguments[1]).detach();
    } catch (const std::system_error&) {
      std::fputs("failed to spawn thread\n", stderr);
      std::exit(1);
    }
  }
  return std::nullopt;
}

}  // namespace rowlark::lib
