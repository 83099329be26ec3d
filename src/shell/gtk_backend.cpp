// The shell on GTK 3 and WebKitGTK: the one window, the web view, the asset scheme, the
// bridge, events, dialogs, clipboard and the desktop's open requests. Every GTK and WebKit
// call of the program lives in this file.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "json/json_depth.h"
#include "json/json_text.h"
#include "shell/access.h"
#include "shell/assets.h"
#include "shell/bootstrap.h"
#include "shell/reply.h"
#include "shell/shell.h"
#include "shell/task_pool.h"

namespace rowlark::shell {
namespace {

// The custom scheme registered in create_web_context and answered by serve; a URI counts as the
// application's own page only when it starts with kOrigin followed by a slash, which is_own_page
// checks for navigation, serving and access.
constexpr char kScheme[] = "rowlark";
constexpr char kOrigin[] = "rowlark://localhost";
// The name the page posts bridge messages to; create_view connects the detailed signal
// "script-message-with-reply-received::rowlark" by hand, so the two names must change together.
constexpr char kMessageHandler[] = "rowlark";
// Event names the shell emits itself: the close request from the window, the four drag phases from
// the view's drag signals, and the desktop's open requests from opened_files_plugin.
constexpr char kCloseRequested[] = "shell://close-requested";
constexpr char kDragEnter[] = "shell://drag-enter";
constexpr char kDragOver[] = "shell://drag-over";
constexpr char kDragDrop[] = "shell://drag-drop";
constexpr char kDragLeave[] = "shell://drag-leave";
// Emitted with HoldUntilListened, since the desktop can hand over files before the page has
// registered any listener.
constexpr char kOpenUrls[] = "deep-link://new-url";

// How each kind of reference this file holds is released: a GObject by g_object_unref,
// the boxed and plain GLib types by their own unref (an exact match wins the overload).
void release(gpointer object) { g_object_unref(object); }
void release(GBytes* bytes) { g_bytes_unref(bytes); }
void release(GMainLoop* loop) { g_main_loop_unref(loop); }
void release(WebKitUserScript* script) { webkit_user_script_unref(script); }
void release(WebKitApplicationInfo* info) { webkit_application_info_unref(info); }
void release(WebKitScriptMessageReply* reply) { webkit_script_message_reply_unref(reply); }
struct Unref {
  template <class T>
  void operator()(T* reference) const {
    // Overload resolution happens here when the template is instantiated: a pointer type with no
    // exact overload above converts to gpointer and is released by g_object_unref, so a new boxed
    // or plain GLib type needs its own overload.
    release(reference);
  }
};
// One reference, released when the pointer goes.
template <class T>
using GPtr = std::unique_ptr<T, Unref>;

// Deleter for texts GLib hands over to be freed with g_free, such as the results of
// g_file_get_path, g_file_get_uri or g_build_filename.
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
// A text GLib allocated for us.
using GText = std::unique_ptr<gchar, GFree>;

// A signal handler from a function pointer (G_CALLBACK is a macro, which a lambda's commas
// would split).
template <class Result, class... Arguments>
GCallback to_callback(Result (*function)(Arguments...)) {
  // The cast erases the signature: the function's parameter list must match the signal it is
  // connected to exactly, since GLib calls it through the erased pointer.
  return reinterpret_cast<GCallback>(function);
}

bool is_own_page(const char* uri) {
  const std::string prefix = std::string(kOrigin) + "/";
  return uri && std::string_view(uri).substr(0, prefix.size()) == prefix;
}

// Runs `function` on the main loop (from any thread).
void post_to_main(std::function<void()> function) {
  // The function moves to the heap because GLib carries only a pointer; the destroy notify given
  // last deletes it after the single run, or when the source is dropped without running.
  auto* heap = new std::function<void()>(std::move(function));
  // When the calling thread owns the default context (the main thread while its loop runs) the
  // function runs at once inside this call; otherwise it is queued as a source for the main loop.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Runs once, then the source is removed, which triggers the destroy notify that frees the
        // function.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Set at the start of AppImpl::run; Handle::emit and wait_on_main compare against it to choose
// between running directly and posting. A default id represents no thread, so before run every
// thread counts as a worker.
std::thread::id main_thread_id;
// Raised by ~AppImpl before the task pool is joined; workers blocked in wait_on_main poll it and
// return their fallback instead of waiting for a loop that no longer runs.
std::atomic<bool> shutting_down{false};

// Starts `start` on the main loop and waits for the value it hands to `done`. On the main
// thread itself it runs a nested loop instead, so a caller there cannot deadlock. When the
// application ends first, the answer is `fallback`.
template <class T>
T wait_on_main(std::function<void(std::function<void(T)> done)> start, T fallback) {
  // On the main thread a blocking wait would stall the very loop that must dispatch the dialog's
  // callbacks, so a nested loop runs until done quits it.
  if (std::this_thread::get_id() == main_thread_id) {
    std::optional<T> result;
    GPtr<GMainLoop> loop(g_main_loop_new(nullptr, FALSE));
    // The loop pointer is captured raw; it stays valid while the GPtr lives. done may be called
    // inside start itself, and then result is already set when start returns.
    start([&result, loop = loop.get()](T value) {
      result = std::move(value);
      g_main_loop_quit(loop);
    });
    // Skipped when start answered synchronously; otherwise the nested loop keeps dispatching other
    // sources, including the dialog's response, until done quits it.
    if (!result) g_main_loop_run(loop.get());
    return result ? std::move(*result) : fallback;
  }
  // Off the main thread the promise is shared, because the posted function and the completion
  // callback can outlive this frame when a shutdown makes it return early.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post_to_main([start, promise] {
    // settled keeps a second call of done from setting the promise twice, which std::promise would
    // reject by throwing.
    auto settled = std::make_shared<bool>(false);
    start([promise, settled](T value) {
      if (*settled) return;
      *settled = true;
      promise->set_value(std::move(value));
    });
  });
  // Waits in 100 ms steps so a shutdown is noticed; e.g. a dialog still open when the app ends
  // makes its worker return fallback within about 100 ms of shutting_down being raised.
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (shutting_down) return fallback;
  }
  return future.get();
}

// Answers a request with a value, or with the failure whose text is `text`.
void answer_value(Request& request, const Json& value) {
  // The value is written as JSON text; the bridge reply in handle_message puts it under "value" on
  // success.
  request.answer(true, json::to_text(value));
}
void answer_failure(Request& request, const std::string& text) {
  // The failure text is itself encoded as a JSON string, so quotes or line breaks in it cannot
  // break the reply envelope, where it lands under "error".
  request.answer(false, json::to_text(Json(text)));
}

class AppImpl;

// What handles share: the application while it runs, null afterwards. Read on the main
// thread only.
struct HandleState {
  // Cleared by ~AppImpl, so a Handle kept by a plugin or worker after the app ends makes emit and
  // listen do nothing instead of reaching a destroyed AppImpl.
  AppImpl* app = nullptr;
};

// What plugins and workers hold to reach the app: it shares HandleState with the app and carries
// emits from other threads over to the main loop.
class Handle : public AppHandle {
 public:
  explicit Handle(std::shared_ptr<HandleState> state) : state_(std::move(state)) {}
  std::optional<std::string> emit(const std::string& event, const std::string& json_payload,
                                  Delivery delivery) override;
  void listen(const std::string& event,
              std::function<void(const std::string& payload)> listener) override;

 private:
  // Shared by every Handle the app has given out and by the app itself; only its app pointer ever
  // changes.
  std::shared_ptr<HandleState> state_;
};

// Dialogs callable from any thread: each call builds its GTK dialog on the main loop through
// wait_on_main and blocks the caller until the user answers.
class GtkDialogs : public Dialogs {
 public:
  // Holds the address of AppImpl::window_, not its value, because the dialogs object is built
  // before the window exists; each dialog reads the window current at that moment as its parent.
  explicit GtkDialogs(GtkWindow** parent) : parent_(parent) {}
  std::optional<FileChoice> pick_file(const std::vector<FileFilter>& filters,
                                      const std::string& start_folder) override {
    return choose(GTK_FILE_CHOOSER_ACTION_OPEN, filters, "", start_folder);
  }
  std::optional<FileChoice> save_file(const FileFilter& filter, const std::string& proposed_name,
                                      const std::string& start_folder) override {
    return choose(GTK_FILE_CHOOSER_ACTION_SAVE, {filter}, proposed_name, start_folder);
  }
  bool ask(const std::string& title, const std::string& text, const std::string& confirm_label,
           const std::string& decline_label) override;

 private:
  // The arguments are taken by value because the closure below copies them and runs later on the
  // main thread.
  std::optional<FileChoice> choose(GtkFileChooserAction action, std::vector<FileFilter> filters,
                                   std::string proposed_name, std::string start_folder);
  GtkWindow** parent_;
};

std::optional<FileChoice> GtkDialogs::choose(GtkFileChooserAction action,
                                             std::vector<FileFilter> filters,
                                             std::string proposed_name, std::string start_folder) {
  using Result = std::optional<FileChoice>;
  // Copied into a local so the closure captures the pointer itself rather than this.
  GtkWindow** parent = parent_;
  // Blocks the caller until the response; an empty optional stands for a cancel, an unusable file
  // or a shutdown.
  return wait_on_main<Result>(
      [=](std::function<void(Result)> done) {
        // A native chooser with null button labels, so GTK supplies its default labels for the
        // open or save action.
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(nullptr, *parent, action, nullptr, nullptr);
        GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
        for (const auto& filter : filters) {
          GtkFileFilter* gtk_filter = gtk_file_filter_new();
          gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
          for (const auto& extension : filter.extensions) {
            // "*" matches every file and is added as it is, as the "All files" default of
            // dialog.save relies on.
            if (extension == "*") {
              gtk_file_filter_add_pattern(gtk_filter, "*");
              continue;
            }
            // Patterns are case-sensitive: data.CSV is a CSV file too.
            std::string pattern = "*.";
            // Each ASCII letter becomes a bracket pair: e.g. extension "csv" gives
            // "*.[cC][sS][vV]", which matches data.csv and data.CSV, while digits and other bytes
            // stay literal.
            for (char c : extension) {
              if (g_ascii_isalpha(c)) {
                pattern += '[';
                pattern += g_ascii_tolower(c);
                pattern += g_ascii_toupper(c);
                pattern += ']';
              } else {
                pattern += c;
              }
            }
            gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
          }
          // The chooser takes the filter's floating reference, so no unref follows here.
          gtk_file_chooser_add_filter(files, gtk_filter);
        }
        // An empty start_folder leaves the chooser at its own default folder; both dialog
        // operations below pass an empty one.
        if (!start_folder.empty()) {
          // As a GFile: the folder's name may be any bytes, which the text form would refuse.
          GPtr<GFile> folder(g_file_new_for_path(start_folder.c_str()));
          gtk_file_chooser_set_current_folder_file(files, folder.get(), nullptr);
        }
        // Only a save dialog asks before overwriting and shows the proposed name in its entry.
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
          gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
          gtk_file_chooser_set_current_name(files, proposed_name.c_str());
        }
        // The completion is heap-held for the C signal; the response handler calls it once and
        // deletes it.
        auto* callback = new std::function<void(Result)>(std::move(done));
        g_signal_connect(chooser, "response",
                         to_callback(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                           // The chooser's own reference, held since it was made.
                           GPtr<GtkNativeDialog> chooser(dialog);
                           auto* finish = static_cast<std::function<void(Result)>*>(data);
                           Result result;
                           // Any response but accept, such as cancel or closing the dialog, leaves
                           // the result empty.
                           if (response == GTK_RESPONSE_ACCEPT) {
                             GPtr<GFile> file(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
                             // A null file also leaves the result empty, as if cancelled.
                             if (file) {
                               GText path(g_file_get_path(file.get()));
                               // A location without a local path is reported by its URI with
                               // Kind::Url instead.
                               if (path) {
                                 result = FileChoice{FileChoice::Kind::Path, path.get()};
                               } else {
                                 GText uri(g_file_get_uri(file.get()));
                                 result = FileChoice{FileChoice::Kind::Url, uri.get()};
                               }
                             }
                           }
                           (*finish)(std::move(result));
                           // Freed after its single use; the GPtr above drops the chooser's
                           // reference when this handler returns.
                           delete finish;
                         }),
                         callback);
        // Modal, so the window cannot be used while the thread behind the request waits for the
        // answer.
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
      },
      Result{});
}

bool GtkDialogs::ask(const std::string& title, const std::string& text,
                     const std::string& confirm_label, const std::string& decline_label) {
  GtkWindow** parent = parent_;
  return wait_on_main<bool>(
      [=](std::function<void(bool)> done) {
        // The text goes through "%s" so a percent sign in it is never read as a format directive.
        GtkWidget* dialog = gtk_message_dialog_new(
            *parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        // Decline is added first and made the default response below, so Enter picks it; any
        // response other than accept, such as closing the dialog, answers false.
        gtk_dialog_add_button(GTK_DIALOG(dialog), decline_label.c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), confirm_label.c_str(), GTK_RESPONSE_ACCEPT);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        auto* callback = new std::function<void(bool)>(std::move(done));
        g_signal_connect(dialog, "response",
                         to_callback(+[](GtkDialog* self, gint response, gpointer data) {
                           auto* finish = static_cast<std::function<void(bool)>*>(data);
                           (*finish)(response == GTK_RESPONSE_ACCEPT);
                           delete finish;
                           // The dialog is destroyed from inside its own response handler, after
                           // the answer has been handed over.
                           gtk_widget_destroy(GTK_WIDGET(self));
                         }),
                         callback);
        gtk_widget_show(dialog);
      },
      false);
}

// The running application: owns the GtkApplication, the single window with its web view, the event
// hub and the operation table, and answers the page's bridge messages.
class AppImpl : public App {
 public:
  AppImpl(AppContext context, std::vector<Plugin> plugins,
          std::map<std::type_index, std::shared_ptr<void>> states, Builder::CommandHandler commands,
          std::function<std::string(const std::string&)> unhandled_text,
          std::function<std::optional<std::string>(App&)> setup)
      : context_(std::move(context)),
        plugins_(std::move(plugins)),
        states_(std::move(states)),
        commands_(std::move(commands)),
        unhandled_text_(std::move(unhandled_text)),
        setup_(std::move(setup)),
        handle_state_(std::make_shared<HandleState>()),
        dialogs_(&window_) {
    // Handles made from now on reach this object until the destructor clears the pointer.
    handle_state_->app = this;
    // The policy is built once from the asset script hashes and attached to every response serve
    // sends.
    csp_ = content_security_policy(context_.assets.script_hashes);
  }
  ~AppImpl() override {
    handle_state_->app = nullptr;
    // Raised before the pool is joined, so a worker blocked in wait_on_main returns its fallback
    // and the join can finish.
    shutting_down = true;
    tasks_.reset();  // joins the workers while the rest still exists
  }

  std::optional<std::string> run();

  // App
  std::shared_ptr<AppHandle> handle() override { return std::make_shared<Handle>(handle_state_); }
  Dialogs& dialogs() override { return dialogs_; }
  // The pool is made on the first task only; an app whose plugins spawn nothing never creates one.
  void spawn_task(std::function<void()> task) override {
    if (!tasks_) tasks_ = std::make_unique<TaskPool>();
    tasks_->spawn(std::move(task));
  }
  void add_operation(const std::string& identifier, OperationHandler handler) override {
    // A later add with the same identifier replaces the earlier handler; activate adds the
    // builtins before plugins init, so a plugin can replace a builtin.
    operations_[identifier] = std::move(handler);
  }

  // Main thread: delivers an event to native and page listeners.
  void emit_now(const std::string& event, const std::string& json_payload, Delivery delivery) {
    // The hub calls native listeners during emit and returns the page listener ids, which deliver
    // sends to the page in one script call.
    auto ids = events_.emit(event, json_payload, delivery);
    deliver(event, ids, json_payload);
  }
  void listen_native(const std::string& event, std::function<void(const std::string&)> listener) {
    events_.listen_native(event, std::move(listener));
  }

  GtkWindow* window() const { return window_; }
  GApplication* application() const { return G_APPLICATION(application_.get()); }
  // Holds the JSON array text of the last batch of opened URIs; the text "null" until the desktop
  // sends one.
  void set_current_urls(std::string json) { current_urls_ = std::move(json); }
  const std::string& current_urls() const { return current_urls_; }
  // Does nothing once the window has been destroyed.
  void present() {
    if (window_) gtk_window_present(window_);
  }

 protected:
  std::map<std::type_index, std::shared_ptr<void>>& states() override { return states_; }

 private:
  void add_builtin_operations();
  void build_window();
  void create_web_context();
  void create_view();
  void create_window(const WindowConfig& config);
  void handle_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void deliver(const std::string& event, const std::vector<EventHub::ListenerId>& ids,
               const std::string& json_payload);
  void serve(WebKitURISchemeRequest* request);
  void destroy_window_later();

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext* context, guint time, gpointer self);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                               guint time, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* data, guint info, guint time, gpointer self);

  AppContext context_;
  std::vector<Plugin> plugins_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  Builder::CommandHandler commands_;
  std::function<std::string(const std::string&)> unhandled_text_;
  std::function<std::optional<std::string>(App&)> setup_;
  std::shared_ptr<HandleState> handle_state_;
  // Null before build_window and again after the window's destroy signal; every builtin checks it
  // before using it.
  GtkWindow* window_ = nullptr;
  GtkDialogs dialogs_;
  std::unique_ptr<TaskPool> tasks_;
  std::map<std::string, OperationHandler> operations_;
  EventHub events_;
  // The literal JSON text "null", so deep_link.get_current can answer it unchanged.
  std::string current_urls_ = "null";
  std::string csp_;
  // Set when setup refuses to start; run returns it once the loop has ended.
  std::optional<std::string> failure_;

  GPtr<GtkApplication> application_;
  GPtr<WebKitWebContext> web_context_;
  WebKitWebView* view_ = nullptr;  // the window's child, which owns it
  // Guards activate: the first activation builds everything, later ones only present the window.
  bool started_ = false;
  bool automation_ = false;
  // A drag from another program: GTK sends "leave" just before "drop", so leave waits a
  // moment and is dropped when the drop follows.
  bool drag_inside_ = false;
  // Source id of the 50 ms timer that delays a drag leave; 0 while none is pending.
  guint pending_leave_ = 0;
  // Set between drag-drop and the data's arrival, so the delayed leave stays silent and
  // on_drag_data can tell the shell's data request from WebKit's own.
  bool drop_pending_ = false;
};

std::optional<std::string> Handle::emit(const std::string& event, const std::string& json_payload,
                                        Delivery delivery) {
  // Checked here so the caller learns of a bad name; once posted, the send runs later on the main
  // thread and has nobody to report a failure to.
  if (!valid_event_name(event)) return "invalid event name: " + event;
  // The state is copied into the closure so the app pointer is read when send runs, which may be
  // after the app has ended.
  auto state = state_;
  auto send = [state, event, json_payload, delivery] {
    if (state->app) state->app->emit_now(event, json_payload, delivery);
  };
  // On the main thread the event is delivered before emit returns; from other threads it is posted
  // and emit returns before any listener runs.
  if (std::this_thread::get_id() == main_thread_id) {
    send();
  } else {
    post_to_main(send);
  }
  return std::nullopt;
}

void Handle::listen(const std::string& event,
                    std::function<void(const std::string& payload)> listener) {
  // After the app has ended the listener is dropped without a word.
  if (state_->app) state_->app->listen_native(event, std::move(listener));
}

void AppImpl::deliver(const std::string& event, const std::vector<EventHub::ListenerId>& ids,
                      const std::string& json_payload) {
  // No page listener or no view means nothing to send; the native listeners were already called by
  // the hub.
  if (ids.empty() || !view_) return;
  // Arguments travel as values, never spliced into script text.
  GVariantBuilder arguments;
  // The a{sv} dictionary becomes the named arguments event, ids and payload of the function body
  // below.
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
  // ids travel as JSON text, e.g. listeners 3 and 7 give "[3,7]"; payload is already JSON text, so
  // both arrive as strings.
  g_variant_builder_add(&arguments, "{sv}", "ids", g_variant_new_string(Json(ids).dump().c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(json_payload.c_str()));
  // -1 means the body is a NUL-terminated text; the variant from the builder is handed to the
  // call.
  webkit_web_view_call_async_javascript_function(
      view_, "window.__rowlark_shell__.deliver(event, ids, payload);", -1,
      g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        // The result is only released; a failed delivery is not reported anywhere.
        GPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error));
        g_clear_error(&error);  // a page that went away meanwhile
      },
      nullptr);
}

// Deferred to an idle callback so the window and its view are not destroyed while one of their own
// signal or message handlers is still on the stack.
void AppImpl::destroy_window_later() {
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<AppImpl*>(data);
        // The window may already be gone when the idle runs, e.g. after two destroy requests;
        // window_ is null then.
        if (self->window_) gtk_widget_destroy(GTK_WIDGET(self->window_));
        return G_SOURCE_REMOVE;
      },
      this);
}

void AppImpl::add_builtin_operations() {
  // The page's emits: to every listener, or only when the target is our one window.
  static constexpr auto emit = [](AppImpl& self, Request& request, bool targeted) {
    // A missing or non-string event is refused before any listener sees it.
    const auto& event = request.args.value("event", Json());
    if (!event.is_string() || !valid_event_name(event.get<std::string>())) {
      return answer_failure(request, "invalid event name");
    }
    // emit_to names a window label; with the one window, any other label drops the event but still
    // answers success.
    const std::string target = request.args.value("target", std::string());
    // windows.front() exists here because run refuses a configuration with no window.
    if (!targeted || target == self.context_.config.windows.front().label) {
      // The payload is written again from the parsed arguments, and page emits reach only
      // listeners registered at that moment.
      self.emit_now(event.get<std::string>(), json::to_text(request.args.value("payload", Json())),
                    Delivery::ListenersNow);
    }
    answer_value(request, nullptr);
  };
  // Outer takes the frame extents of the GDK window, decorations included; inner is GTK's content
  // size. Both give 0 by 0 without a window, and outer also before the window is realized.
  static constexpr auto window_size = [](AppImpl& self, bool outer) {
    int width = 0, height = 0;
    if (self.window_ && outer) {
      GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(self.window_));
      GdkRectangle frame{};
      if (surface) gdk_window_get_frame_extents(surface, &frame);
      width = frame.width;
      height = frame.height;
    } else if (self.window_) {
      gtk_window_get_size(self.window_, &width, &height);
    }
    return Json{{"width", width}, {"height", height}};
  };

  // A table of plain function pointers: captureless lambdas convert to them, and each receives the
  // app as an argument.
  struct Builtin {
    const char* identifier;
    void (*run)(AppImpl& self, Request& request);
  };
  // Built once for the process; add_builtin_operations runs only on the first activation, guarded
  // by started_.
  static const Builtin kBuiltins[] = {
      {"event.listen",
       [](AppImpl& self, Request& request) {
         // event.listen wants a string "event" and an unsigned integer "handler" id chosen by the
         // page; a negative or fractional id is refused.
         const auto& event = request.args.value("event", Json());
         const auto& id = request.args.value("handler", Json());
         if (!event.is_string() || !valid_event_name(event.get<std::string>()) ||
             !id.is_number_unsigned()) {
           return answer_failure(request, "event.listen needs a valid event name and a handler id");
         }
         const std::string name = event.get<std::string>();
         const auto listener = id.get<EventHub::ListenerId>();
         // Registers first, then answers with the id, then delivers each held payload to this
         // listener alone, in the order they were sent.
         auto held = self.events_.listen(name, listener);
         answer_value(request, listener);
         for (const auto& payload : held) self.deliver(name, {listener}, payload);
       }},
      {"event.unlisten",
       [](AppImpl& self, Request& request) {
         const auto& id = request.args.value("handler", Json());
         // An unknown or malformed id is ignored and still answered with null, so unlisten never
         // fails.
         if (id.is_number_unsigned()) self.events_.unlisten(id.get<EventHub::ListenerId>());
         answer_value(request, nullptr);
       }},
      {"event.emit", [](AppImpl& self, Request& request) { emit(self, request, false); }},
      {"event.emit_to", [](AppImpl& self, Request& request) { emit(self, request, true); }},

      {"app.name",
       [](AppImpl& self, Request& request) { answer_value(request, self.context_.package.name); }},
      {"app.version",
       [](AppImpl& self, Request& request) {
         answer_value(request, self.context_.package.version.to_string());
       }},
      {"app.identifier",
       [](AppImpl& self, Request& request) {
         answer_value(request, self.context_.config.identifier);
       }},
      {"app.shell_version",
       [](AppImpl&, Request& request) {
         // The version of the WebKitGTK library loaded at run time, as major.minor.micro, not the
         // application's own version.
         answer_value(request, std::to_string(webkit_get_major_version()) + "." +
                                   std::to_string(webkit_get_minor_version()) + "." +
                                   std::to_string(webkit_get_micro_version()));
       }},

      {"window.title",
       [](AppImpl& self, Request& request) {
         // Answers an empty text once the window is gone.
         answer_value(request, self.window_ ? gtk_window_get_title(self.window_) : "");
       }},
      {"window.inner_size",
       [](AppImpl& self, Request& request) { answer_value(request, window_size(self, false)); }},
      {"window.outer_size",
       [](AppImpl& self, Request& request) { answer_value(request, window_size(self, true)); }},
      {"window.is_maximized",
       [](AppImpl& self, Request& request) {
         answer_value(request, self.window_ && gtk_window_is_maximized(self.window_));
       }},
      {"window.toggle_maximize",
       [](AppImpl& self, Request& request) {
         // Toggles on the current state; without a window it does nothing and still answers null.
         if (self.window_ && gtk_window_is_maximized(self.window_)) {
           gtk_window_unmaximize(self.window_);
         } else if (self.window_) {
           gtk_window_maximize(self.window_);
         }
         answer_value(request, nullptr);
       }},
      {"window.scale_factor",
       [](AppImpl& self, Request& request) {
         // 1 without a window, otherwise GTK's integer scale, e.g. 2 on a monitor scaled by two.
         answer_value(request,
                      self.window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(self.window_)) : 1);
       }},
      {"window.destroy",
       [](AppImpl& self, Request& request) {
         // Answers first, since the view that receives the reply is destroyed in the idle
         // callback.
         answer_value(request, nullptr);
         self.destroy_window_later();  // not from inside the web view's own message handler
       }},

      {"webview.set_zoom",
       [](AppImpl& self, Request& request) {
         const auto& value = request.args.value("value", Json());
         // Accepts factors in (0, 10]: e.g. 1.5 zooms to 150%, while 0, -1 or 12 are refused.
         if (!value.is_number() || value.get<double>() <= 0 || value.get<double>() > 10) {
           return answer_failure(request, "webview.set_zoom needs a factor above 0 and at most 10");
         }
         if (self.view_) webkit_web_view_set_zoom_level(self.view_, value.get<double>());
         answer_value(request, nullptr);
       }},
      {"webview.size",
       [](AppImpl& self, Request& request) {
         GtkAllocation area{};
         // Zero by zero without a view; otherwise the area GTK allotted to the view inside the
         // window.
         if (self.view_) gtk_widget_get_allocation(GTK_WIDGET(self.view_), &area);
         answer_value(request, Json{{"width", area.width}, {"height", area.height}});
       }},
      {"webview.toggle_devtools",
       [](AppImpl& self, Request& request) {
         if (self.view_) {
           WebKitSettings* settings = webkit_web_view_get_settings(self.view_);
           // Developer extras are switched on only here, so the inspector becomes reachable once
           // the page asks for it.
           webkit_settings_set_enable_developer_extras(settings, TRUE);
           webkit_web_inspector_show(webkit_web_view_get_inspector(self.view_));
         }
         answer_value(request, nullptr);
       }},
  };
  // Each builtin is wrapped into the OperationHandler shape; the request is passed on by reference
  // so the builtin can answer it.
  for (const Builtin& builtin : kBuiltins) {
    add_operation(builtin.identifier,
                  [this, run = builtin.run](Request request, App&) { run(*this, request); });
  }
}

// Answers each request of the rowlark scheme from the bundled assets in memory, with a 404 page
// for everything else.
void AppImpl::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<ServedFile> file;
  if (is_own_page(uri) && path) file = serve_asset(context_.assets, path);
  const bool found = file.has_value();
  // The body is moved out, then content_type is read from the same ServedFile, which moving body
  // leaves untouched.
  std::string body = found ? std::move(file->body) : std::string("Not Found");
  const std::string type = found ? file->content_type : std::string("text/plain");
  const auto size = static_cast<gint64>(body.size());
  // g_bytes_new copies the body, so the local string may end when serve returns.
  GPtr<GBytes> bytes(g_bytes_new(body.data(), body.size()));
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  // The exact length is given up front with the stream.
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), found ? 200 : 404,
                                        found ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Every response carries the policy, also a "Not Found": no document of the scheme may
  // reach the network.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp_.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Entry for every bridge message: parses {kind, name, args}, then hands it to the app's command
// handler or, for kind "shell", to an access-checked operation, answering through answer.
void AppImpl::handle_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  // The reply and the script context each get a reference of their own, because the answer may
  // come after this handler has returned.
  webkit_script_message_reply_ref(reply);
  JSCContext* script_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  Reply answer(
      [reply, script_context](bool ok, std::string json) {
        // Called once (Reply sees to it): the references taken above end here.
        GPtr<WebKitScriptMessageReply> owned_reply(reply);
        GPtr<JSCContext> owned_context(script_context);
        // The envelope goes around the text in place: a large reply is not copied again
        // when it has the few bytes of room (the engine's large replies do).
        json.insert(0, ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)");
        json.push_back('}');
        // The page receives the envelope as a string, not as an object.
        GPtr<JSCValue> value(jsc_value_new_string(script_context, json.c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
      },
      post_to_main, main_thread_id);

  auto fail = [&answer](const std::string& text) { answer(false, json::to_text(Json(text))); };
  Json parsed;
  try {
    // A message that is not a string leaves parsed as null, which the shape check below refuses as
    // malformed.
    if (jsc_value_is_string(message)) {
      GText text(jsc_value_to_string(message));
      // The page can send any text: a value nested this deep is never built, since copying
      // it would overflow the stack.
      if (json::nests_deeper_than(text.get())) return fail(json::kNestedTooDeeply);
      // Parses without exceptions: invalid JSON gives a discarded value, which is not an object
      // and fails the shape check below.
      parsed = Json::parse(text.get(), nullptr, false);
    }
  } catch (const std::bad_alloc&) {
    return fail("the request does not fit in memory");
  }
  // A pointer into parsed, or null when the key is absent.
  const auto member = [&parsed](const char* key) -> Json* {
    auto found = parsed.find(key);
    return found == parsed.end() ? nullptr : &*found;
  };
  // Needs a string kind, a string name, and args either absent or an object; e.g.
  // {"kind":"shell","name":"app.name"} passes with empty args.
  if (!parsed.is_object() || !member("kind") || !member("kind")->is_string() || !member("name") ||
      !member("name")->is_string() || (member("args") && !member("args")->is_object())) {
    return fail("malformed bridge message");
  }
  // The arguments move on: a pasted text may be large.
  Request request{member("name")->get<std::string>(),
                  member("args") ? std::move(*member("args")) : Json::object(), answer};
  // Read after the move above, which emptied only args.
  const std::string kind = member("kind")->get<std::string>();
  if (kind == "command") {
    const std::string name = request.name;
    try {
      // A handler returning false did not take the command; unhandled_text_ gives the failure text
      // for its name.
      if (!commands_(std::move(request), *this)) fail(unhandled_text_(name));
    } catch (const std::exception& error) {
      // A thrown exception becomes a failure answer naming the command instead of unwinding
      // through GTK's C frames.
      fail("command " + name + " failed: " + error.what());
    }
    return;
  }
  // Any kind other than "command" or "shell" gets the same answer as a message of the wrong shape.
  if (kind != "shell") return fail("malformed bridge message");
  const Caller caller{context_.config.windows.front().label,
                      view_ && is_own_page(webkit_web_view_get_uri(view_))};
  if (auto refused = check_access(context_.access, request.name, caller)) return fail(*refused);
  auto operation = operations_.find(request.name);
  if (operation == operations_.end()) {
    return fail("operation " + request.name + " is not supported by this shell");
  }
  // A mistyped argument must not escape into GTK's C frames; the first answer wins, so
  // this one counts only when the handler had not answered yet.
  try {
    operation->second(std::move(request), *this);
  } catch (const std::exception& error) {
    fail("invalid arguments for " + operation->first + ": " + error.what());
  }
}

gboolean AppImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
  // Only our own page is ever shown: a dropped file or a link would otherwise replace it,
  // and the bridge would answer whatever page got loaded.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (is_own_page(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  // Other decision types, such as response decisions, return FALSE and keep WebKit's default
  // handling.
  return FALSE;
}

gboolean AppImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<AppImpl*>(data);
  if (!self->events_.has_page_listener(kCloseRequested)) return FALSE;  // close at once
  // The page decides: its side destroys the window unless its handler cancels.
  self->emit_now(kCloseRequested, "null", Delivery::ListenersNow);
  return TRUE;
}

Json position_json(gint x, gint y) { return Json{{"x", x}, {"y", y}}; }

gboolean AppImpl::on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer data) {
  if (gtk_drag_get_source_widget(context)) return FALSE;  // a drag inside the page
  auto* self = static_cast<AppImpl*>(data);
  // A motion after a leave cancels the pending leave, so the page sees no leave and enter pair
  // while the pointer stays over the view.
  if (self->pending_leave_) {
    g_source_remove(self->pending_leave_);
    self->pending_leave_ = 0;
  }
  // Enter fires once per drag; its paths are empty because the dragged data is fetched only on
  // drop.
  if (!self->drag_inside_) {
    self->drag_inside_ = true;
    self->emit_now(kDragEnter,
                   json::to_text(Json{{"paths", Json::array()}, {"position", position_json(x, y)}}),
                   Delivery::ListenersNow);
  }
  self->emit_now(kDragOver, json::to_text(Json{{"position", position_json(x, y)}}),
                 Delivery::ListenersNow);
  // Accepts the drag as a copy; returning TRUE stops the signal before WebKit's own handler runs.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void AppImpl::on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  if (gtk_drag_get_source_widget(context)) return;
  auto* self = static_cast<AppImpl*>(data);
  // A second leave restarts the wait.
  if (self->pending_leave_) g_source_remove(self->pending_leave_);
  // The leave is reported only when no motion or drop arrives within 50 ms; e.g. the leave GTK
  // sends just before a drop is swallowed, because the drop has set drop_pending_ by then.
  self->pending_leave_ = g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<AppImpl*>(data);
        self->pending_leave_ = 0;
        if (self->drag_inside_ && !self->drop_pending_) {
          self->drag_inside_ = false;
          self->emit_now(kDragLeave, "null", Delivery::ListenersNow);
        }
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean AppImpl::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                               gpointer data) {
  if (gtk_drag_get_source_widget(context)) return FALSE;
  auto* self = static_cast<AppImpl*>(data);
  // Marks the drop as the shell's before asking for the data, so on_drag_data can tell this
  // request from one WebKit makes itself.
  self->drop_pending_ = true;
  // Asks for a URI list; the answer arrives through drag-data-received.
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void AppImpl::on_drag_data(GtkWidget*, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* self = static_cast<AppImpl*>(data);
  if (!self->drop_pending_) return;  // WebKit's own request, not our drop
  self->drop_pending_ = false;
  self->drag_inside_ = false;
  Json paths = Json::array();
  gchar** uris = gtk_selection_data_get_uris(selection);
  // gtk_selection_data_get_uris gives null when the data is no URI list, and the loop then adds
  // nothing.
  for (gchar** uri = uris; uri && *uri; ++uri) {
    // URIs without a local file name, such as http links, are skipped.
    GText path(g_filename_from_uri(*uri, nullptr, nullptr));
    if (!path) continue;
    // A JSON text cannot hold a name that is not UTF-8: such a file goes as its URI, whose
    // escapes give the same bytes back when the page opens it.
    if (g_utf8_validate(path.get(), -1, nullptr)) {
      paths.push_back(path.get());
    } else {
      paths.push_back(*uri);
    }
  }
  g_strfreev(uris);
  // Reports success without deleting the source, since the drop is a copy.
  gtk_drag_finish(context, TRUE, FALSE, time);
  // Stops the signal here so WebKit does not handle the dropped data as well, e.g. by trying to
  // load the file.
  g_signal_stop_emission_by_name(self->view_, "drag-data-received");
  self->emit_now(kDragDrop,
                 json::to_text(Json{{"paths", paths}, {"position", position_json(x, y)}}),
                 Delivery::ListenersNow);
}

// The order matters: the view needs the web context, and the window comes last so the view can be
// added into it.
void AppImpl::build_window() {
  create_web_context();
  create_view();
  create_window(context_.config.windows.front());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

void AppImpl::create_web_context() {
  // The page keeps its preferences (recent files, theme, zoom) in local storage: in folders
  // named by the application's identifier, persistent, whatever WebKit's defaults are.
  const std::string& identifier = context_.config.identifier;
  // E.g. an identifier "org.example.App" gives ~/.local/share/org.example.App and
  // ~/.cache/org.example.App under the default XDG folders.
  GText data_dir(g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr));
  GText cache_dir(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr));
  GPtr<WebKitWebsiteDataManager> website_data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  web_context_.reset(webkit_web_context_new_with_website_data_manager(website_data.get()));
  // WebKitWebDriver starts us with this set: only then may a driver take control.
  automation_ = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(
        web_context_.get(), "automation-started",
        to_callback(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
          auto* self = static_cast<AppImpl*>(data);
          // Tells the driver the app's package name and version.
          GPtr<WebKitApplicationInfo> info(webkit_application_info_new());
          webkit_application_info_set_name(info.get(), self->context_.package.name.c_str());
          const SemVer& version = self->context_.package.version;
          webkit_application_info_set_version(info.get(), static_cast<guint64>(version.major),
                                              static_cast<guint64>(version.minor),
                                              static_cast<guint64>(version.patch));
          webkit_automation_session_set_application_info(session, info.get());
          g_signal_connect(
              session, "create-web-view",
              to_callback(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                // A session drives the existing view; no second view is ever created.
                return static_cast<AppImpl*>(data)->view_;
              }),
              self);
        }),
        this);
  }
  // Scheme requests are answered synchronously by serve; this is passed as user data, and run
  // releases the web context before returning.
  webkit_web_context_register_uri_scheme(
      web_context_.get(), kScheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        static_cast<AppImpl*>(data)->serve(request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  // Secure and CORS-enabled, so pages of the scheme count as a secure origin and may fetch their
  // own assets.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

// Builds the view with the bootstrap script and the bridge handler, then connects navigation, page
// lifetime, close and drag signals to this object.
void AppImpl::create_view() {
  GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // Injected at document start into the top frame only, so the bridge exists before the page's own
  // scripts run and frames inside the page get none.
  const std::string script(bootstrap_script());
  GPtr<WebKitUserScript> user_script(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), user_script.get());
  // A handler with reply: each message carries a WebKitScriptMessageReply that handle_message
  // answers, possibly later.
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                         kMessageHandler, nullptr);
  g_signal_connect(content.get(), "script-message-with-reply-received::rowlark",
                   to_callback(+[](WebKitUserContentManager*, JSCValue* message,
                                   WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     static_cast<AppImpl*>(data)->handle_message(message, reply);
                     // TRUE tells WebKit that the reply is taken care of.
                     return TRUE;
                   }),
                   this);

  // The automation flag is a construct-time property, so the view is made through g_object_new
  // with all three properties at once.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                       "user-content-manager", content.get(),
                                       "is-controlled-by-automation", automation_, nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed",
                   to_callback(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     // The listeners of a page end with it.
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       // A committed load is a new document: its page listeners end, while held
                       // events and native listeners stay.
                       static_cast<AppImpl*>(data)->events_.forget_page();
                     }
                   }),
                   this);
  g_signal_connect(
      view_, "web-process-terminated",
      to_callback(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        // A crashed web process ends the page's listeners the same way.
        static_cast<AppImpl*>(data)->events_.forget_page();
      }),
      this);
  // The view's own close request (window.close(), a driver's Close Window) ends the app.
  g_signal_connect(view_, "close", to_callback(+[](WebKitWebView*, gpointer data) {
                     static_cast<AppImpl*>(data)->destroy_window_later();
                   }),
                   this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
}

void AppImpl::create_window(const WindowConfig& config) {
  // The window belongs to the GtkApplication, which keeps the application running while the window
  // is open.
  window_ = GTK_WINDOW(gtk_application_window_new(application_.get()));
  gtk_window_set_title(window_, config.title.c_str());
  // The configured size is only the initial one; the user may resize within the hints below.
  gtk_window_set_default_size(window_, static_cast<gint>(config.size.width),
                              static_cast<gint>(config.size.height));
  GdkGeometry geometry{};
  int hints = 0;
  if (config.min_size) {
    geometry.min_width = static_cast<gint>(config.min_size->width);
    geometry.min_height = static_cast<gint>(config.min_size->height);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_size) {
    geometry.max_width = static_cast<gint>(config.max_size->width);
    geometry.max_height = static_cast<gint>(config.max_size->height);
    hints |= GDK_HINT_MAX_SIZE;
  }
  // Hints are set only when a limit exists; e.g. a minimum of 400 by 300 alone sets just
  // GDK_HINT_MIN_SIZE.
  if (hints)
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  const Icon& icon = context_.default_icon;
  // The icon is used only when the buffer holds exactly width*height*4 bytes; e.g. 32 by 32 needs
  // 4096, and any other length skips the icon.
  if (icon.width && icon.rgba.size() == size_t{icon.width} * icon.height * 4) {
    GPtr<GBytes> pixels(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    // The pixbuf reads the bytes with alpha, 8 bits per sample and a row stride of width*4, so the
    // rows carry no padding.
    GPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
        pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
    gtk_window_set_icon(window_, pixbuf.get());
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  // Clears the window and view pointers before quitting, so later idle callbacks and builtins find
  // null.
  g_signal_connect(window_, "destroy", to_callback(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<AppImpl*>(data);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     g_application_quit(self->application());
                   }),
                   this);
}

// Sets up GTK and the GApplication, hands over to an already running instance when there is one,
// otherwise runs the loop until the window is destroyed, and returns setup's failure text or
// nothing.
std::optional<std::string> AppImpl::run() {
  // Set before anything compares against it; the thread that calls run becomes the main thread.
  main_thread_id = std::this_thread::get_id();
  if (context_.config.windows.empty()) return "the application defines no window";
  if (!commands_ || !unhandled_text_) return "the application defines no command handler";
  // Failures before the loop come back as text, without any window shown.
  if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display";
  g_set_prgname(context_.package.package_name.c_str());
  g_set_application_name(context_.config.product_name.c_str());

  // Without a session bus every start is its own application, without a word about it.
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  // A session bus counts as present when DBUS_SESSION_BUS_ADDRESS is set or a socket exists at
  // $XDG_RUNTIME_DIR/bus.
  const bool have_bus =
      std::getenv("DBUS_SESSION_BUS_ADDRESS") ||
      (runtime_dir && g_file_test((std::string(runtime_dir) + "/bus").c_str(), G_FILE_TEST_EXISTS));
  // HANDLES_OPEN makes the files of a second launch arrive as an open signal in the first
  // instance.
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
                                              (have_bus ? 0 : G_APPLICATION_NON_UNIQUE));
  application_.reset(gtk_application_new(context_.config.identifier.c_str(), flags));
  GError* error = nullptr;
  // When unique registration fails, it registers again as non-unique, so the app starts on its own
  // rather than not at all.
  if (!g_application_register(application(), nullptr, &error)) {
    g_clear_error(&error);
    g_application_set_flags(application(),
                            static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE));
    g_application_register(application(), nullptr, nullptr);
  }
  // Remote means the identifier is already owned by a running instance on the bus.
  if (g_application_get_is_remote(application())) {
    // Another Rowlark runs: hand it our files (or just bring it forward) and end.
    const auto arguments = process_arguments();
    std::vector<GPtr<GFile>> owned;
    std::vector<GFile*> files;
    // Index 0 is the program itself; each further argument becomes a GFile, with relative paths
    // taken against the current folder.
    for (size_t i = 1; i < arguments.size(); ++i) {
      owned.emplace_back(g_file_new_for_commandline_arg(arguments[i].c_str()));
      files.push_back(owned.back().get());
    }
    if (files.empty()) {
      g_application_activate(application());
    } else {
      g_application_open(application(), files.data(), static_cast<gint>(files.size()), "");
    }
    // Both calls only queue their message to the bus: it must be sent before we end, or
    // the running one never hears of it.
    if (GDBusConnection* bus = g_application_get_dbus_connection(application())) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    // Releases the files and the application before returning, since this process never runs the
    // loop.
    owned.clear();
    application_.reset();
    return std::nullopt;
  }

  g_signal_connect(application(), "activate", to_callback(+[](GApplication*, gpointer data) {
                     auto* self = static_cast<AppImpl*>(data);
                     // A later activation, e.g. a second launch without files, only raises the
                     // window.
                     if (self->started_) return self->present();
                     self->started_ = true;
                     // Builtins first and plugins after, so a plugin may replace a builtin; both
                     // before the window, so the first page's messages find them.
                     self->add_builtin_operations();
                     for (const auto& plugin : self->plugins_) plugin.init(*self);
                     self->build_window();
                     if (self->setup_) {
                       // A setup failure destroys the window before any page loads; its destroy
                       // handler quits the loop, and run returns the failure text.
                       if (auto failure = self->setup_(*self)) {
                         self->failure_ = failure;
                         gtk_widget_destroy(GTK_WIDGET(self->window_));
                         return;
                       }
                     }
                     const std::string start = std::string(kOrigin) + "/" +
                                               self->context_.config.windows.front().start_page;
                     webkit_web_view_load_uri(self->view_, start.c_str());
                     gtk_widget_show_all(GTK_WIDGET(self->window_));
                   }),
                   this);
  // Our own command line is read by the application, not by GApplication.
  g_application_run(application(), 0, nullptr);
  // The application goes before the web context, once the loop has returned.
  application_.reset();
  web_context_.reset();
  return failure_;
}

}  // namespace

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::commands(CommandHandler handler,
                           std::function<std::string(const std::string&)> unhandled_text) {
  commands_ = std::move(handler);
  unhandled_text_ = std::move(unhandled_text);
  return *this;
}

Builder& Builder::setup(std::function<std::optional<std::string>(App&)> step) {
  setup_ = std::move(step);
  return *this;
}

// The AppImpl lives on this stack frame for the whole run; the builder's parts move into it, so
// the builder is spent afterwards.
std::optional<std::string> Builder::run(AppContext context) {
  AppImpl app(std::move(context), std::move(plugins_), std::move(states_), std::move(commands_),
              std::move(unhandled_text_), std::move(setup_));
  return app.run();
}

// Adds dialog.open and dialog.save: each reads its filters on the main thread, then blocks in
// GtkDialogs on a worker thread so the main loop stays free to show the dialog.
Plugin dialog_plugin() {
  return {
      "dialog", [](App& app) {
        // Keeps only object entries and their string extensions; e.g.
        // [{"name":"CSV","extensions":["csv",1]}] gives one filter "CSV" with "csv". A non-array
        // gives no filters.
        auto filters_of = [](const Json& list) {
          std::vector<FileFilter> filters;
          if (!list.is_array()) return filters;
          for (const auto& entry : list) {
            if (!entry.is_object()) continue;
            FileFilter filter{entry.value("name", std::string()), {}};
            for (const auto& extension : entry.value("extensions", Json::array())) {
              if (extension.is_string()) filter.extensions.push_back(extension);
            }
            filters.push_back(filter);
          }
          return filters;
        };
        auto answer_choice = [](Request& request, const std::optional<FileChoice>& choice) {
          // A cancelled dialog answers success with null; a choice answers its path or URI as a
          // JSON string.
          request.answer(true, choice ? json::to_text(Json(choice->value)) : "null");
        };
        app.add_operation("dialog.open", [filters_of, answer_choice](Request request, App& app) {
          auto filters = filters_of(request.args.value("filters", Json::array()));
          Dialogs* dialogs = &app.dialogs();
          // The request moves into the worker task, which blocks in pick_file and answers from
          // that thread.
          app.spawn_task([request = std::move(request), filters, dialogs, answer_choice]() mutable {
            answer_choice(request, dialogs->pick_file(filters, ""));
          });
        });
        app.add_operation("dialog.save", [filters_of, answer_choice](Request request, App& app) {
          auto filters = filters_of(request.args.value("filters", Json::array()));
          // Only the first filter is used for saving; with none, "All files" with "*" matches
          // everything.
          FileFilter filter = filters.empty() ? FileFilter{"All files", {"*"}} : filters.front();
          // defaultPath becomes the proposed name in the save entry, not a starting folder.
          const std::string name = request.args.value("defaultPath", std::string());
          Dialogs* dialogs = &app.dialogs();
          app.spawn_task(
              [request = std::move(request), filter, name, dialogs, answer_choice]() mutable {
                // The start folder is empty, so the chooser opens in its own default folder.
                answer_choice(request, dialogs->save_file(filter, name, ""));
              });
        });
      }};
}

// Connects the GApplication open signal: each batch of opened files becomes a JSON array of URIs,
// stored as current and emitted to the page, held while nobody listens.
Plugin opened_files_plugin() {
  return {"opened-files", [](App& app) {
            // The cast holds because the only App given to plugin init is this file's AppImpl.
            auto* self = static_cast<AppImpl*>(&app);
            // "open" comes from the desktop session once the event loop runs.
            g_signal_connect(
                self->application(), "open",
                to_callback(+[](GApplication*, GFile** files, gint count, gchar*, gpointer data) {
                  auto* self = static_cast<AppImpl*>(data);
                  Json urls = Json::array();
                  for (gint i = 0; i < count; ++i) {
                    GText uri(g_file_get_uri(files[i]));
                    urls.push_back(uri.get());
                  }
                  const std::string payload = json::to_text(urls);
                  // The latest batch replaces the previous one for deep_link.get_current.
                  self->set_current_urls(payload);
                  // Held so a batch that arrives before the page listens reaches its first
                  // listener; at most kMaxHeld batches wait, the oldest dropped first.
                  self->emit_now(kOpenUrls, payload, Delivery::HoldUntilListened);
                  self->present();
                }),
                self);
            app.add_operation("deep_link.get_current", [self](Request request, App&) {
              // Answers the stored array text as it is, "null" before any open.
              request.answer(true, self->current_urls());
            });
          }};
}

Plugin clipboard_plugin() {
  return {"clipboard", [](App& app) {
            app.add_operation("clipboard.read_text", [](Request request, App&) {
              // The raw UTF-8 target: GTK's text conversion turns CR LF into LF, which would
              // change a pasted cell that holds a line break.
              GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
              // The request moves to the heap for the C callback, which takes ownership back in a
              // unique_ptr.
              gtk_clipboard_request_contents(
                  clipboard, gdk_atom_intern_static_string("UTF8_STRING"),
                  [](GtkClipboard* clipboard, GtkSelectionData* selection, gpointer data) {
                    std::unique_ptr<Request> request(static_cast<Request*>(data));
                    const gint length = selection ? gtk_selection_data_get_length(selection) : -1;
                    const auto* bytes =
                        selection
                            ? reinterpret_cast<const char*>(gtk_selection_data_get_data(selection))
                            : nullptr;
                    // Only valid UTF-8 of known length is answered here, so e.g. a copied "a\r\nb"
                    // keeps its CR LF; anything else falls back to GTK's text request.
                    if (length >= 0 && bytes && g_utf8_validate(bytes, length, nullptr)) {
                      return request->answer(true, json::to_text(Json(std::string(bytes, length))));
                    }
                    // The fallback takes over the request's ownership through release, and its own
                    // callback frees it.
                    gtk_clipboard_request_text(
                        clipboard,
                        [](GtkClipboard*, const gchar* text, gpointer data) {
                          std::unique_ptr<Request> request(static_cast<Request*>(data));
                          // A clipboard without text answers success with null.
                          request->answer(true, text ? json::to_text(Json(text)) : "null");
                        },
                        request.release());
                  },
                  new Request(std::move(request)));
            });
            app.add_operation("clipboard.write_text", [](Request request, App&) {
              const auto& text = request.args.value("text", Json());
              if (!text.is_string()) {
                return answer_failure(request, "clipboard.write_text needs a text");
              }
              GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
              const std::string value = text.get<std::string>();
              // The explicit length keeps a text with NUL bytes whole instead of ending it at the
              // first one.
              gtk_clipboard_set_text(clipboard, value.data(), static_cast<gint>(value.size()));
              // Asks a clipboard manager, when one runs, to keep the text after the app ends.
              gtk_clipboard_store(clipboard);
              request.answer(true, "null");
            });
          }};
}

// Reads the process's own NUL-separated arguments from /proc; e.g. a launch as "rowlark a.csv"
// gives ["rowlark", "a.csv"].
std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  std::string argument;
  while (std::getline(in, argument, '\0')) arguments.push_back(argument);
  return arguments;
}

}  // namespace rowlark::shell
