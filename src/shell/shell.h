#pragma once
// Our desktop web-view shell: one window showing the embedded page, a bridge that carries
// the page's calls to native handlers, events to the page, plugins and the event loop.
// It knows nothing of what the page does; the application wires that in through Builder.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/dialogs.h"
#include "bridge/request.h"
#include "shell/app_context.h"
#include "shell/events.h"

namespace rowlark::shell {

using Json = nlohmann::ordered_json;

// One call of the page, and the native dialogs (each call blocks until the user answers;
// called from a worker thread the dialog is shown on the main loop while the caller
// waits): the same types the engine's command handler takes (see bridge/).
using bridge::Dialogs;
using bridge::FileChoice;
using bridge::FileFilter;
using bridge::Request;

// The application as any thread may use it; it stays valid after the application ends
// (its calls then do nothing).
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event whose payload is JSON text to the page's and the native listeners of
  // `event` (see Delivery). Returns the error text when the event name is not valid.
  virtual std::optional<std::string> emit(const std::string& event, const std::string& json_payload,
                                          Delivery delivery = Delivery::ListenersNow) = 0;
  // Main thread only: calls `listener` with the JSON payload of every later `event`.
  virtual void listen(const std::string& event,
                      std::function<void(const std::string& payload)> listener) = 0;
};

class App;
using OperationHandler = std::function<void(Request request, App& app)>;

// The running application, on the main thread.
class App {
 public:
  virtual ~App() = default;
  virtual std::shared_ptr<AppHandle> handle() = 0;
  virtual Dialogs& dialogs() = 0;
  // Runs `task` on a worker thread (created on first use).
  virtual void spawn_task(std::function<void()> task) = 0;
  // Adds a shell operation that the page may call when the access list allows it.
  virtual void add_operation(const std::string& identifier, OperationHandler handler) = 0;

  template <class T>
  T* state() {
    auto found = states().find(std::type_index(typeid(T)));
    return found == states().end() ? nullptr : static_cast<T*>(found->second.get());
  }

 protected:
  virtual std::map<std::type_index, std::shared_ptr<void>>& states() = 0;
};

struct Plugin {
  std::string name;
  std::function<void(App&)> init;  // adds the plugin's operations and listeners
};

// File and message dialogs, for native code and the page's dialog.open and dialog.save.
Plugin dialog_plugin();
// Files the desktop asks the running application to open (a second launch with a file, a
// file manager's "open with"): each request becomes the event "deep-link://new-url" whose
// payload is the JSON array of their URLs.
Plugin opened_files_plugin();
// Clipboard text for the page.
Plugin clipboard_plugin();

class Builder {
 public:
  using CommandHandler = std::function<bool(Request request, App& app)>;

  // Plugins are initialised in the order added, before the setup step.
  Builder& plugin(Plugin plugin);
  // One value per type, reachable by App::state<T>() for the whole run.
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states_[std::type_index(typeid(T))] = std::move(value);
    return *this;
  }
  // Gets every call of the page that is not a shell operation, on the main thread; when it
  // returns false the call is answered with the failure `unhandled_text(name)`. Required:
  // run() refuses to start without both.
  Builder& commands(CommandHandler handler,
                    std::function<std::string(const std::string& name)> unhandled_text);
  // Runs once on the main thread during start-up, after the plugins; an error text stops
  // the start.
  Builder& setup(std::function<std::optional<std::string>(App& app)> step);

  // Creates the window and its page from `context` and runs the event loop until the
  // application ends. Returns the error when building fails, before the loop starts.
  std::optional<std::string> run(AppContext context);

 private:
  std::vector<Plugin> plugins_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  CommandHandler commands_;
  std::function<std::string(const std::string&)> unhandled_text_;
  std::function<std::optional<std::string>(App&)> setup_;
};

// The process's command line, the program's own name first (read from the system, so
// that main needs no arguments).
std::vector<std::string> process_arguments();

}  // namespace rowlark::shell
