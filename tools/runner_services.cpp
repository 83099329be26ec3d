/*
 * Runs the headless runner's line protocol and supplies the services a command sees in place of
 * the shell. Each input line is parsed as a JSON object and is either queued as a dialog answer,
 * with no reply, or dispatched as a command, which gets one reply line. Tasks a command spawns run
 * on their own threads, and all are joined before the reply is written, so any answer a task gives
 * lands first. Dialogs take answers queued by earlier answer lines in order and record what they
 * showed. That record goes into the reply's "dialogs" field, or is discarded when the command is
 * unknown. Each service guards its state with its own mutex, because spawned tasks may call in at
 * the same time.
 */
#include "runner_services.h"

#include <istream>
#include <new>
#include <ostream>

#include "json/json_depth.h"
#include "json/json_text.h"
#include "model/csv_cache.h"
#include "text/file_url.h"

namespace rowlark::tools {

using commands::Json;

// The thread starts at once; its handle is kept under the lock so that wait_all can join it.
void JoiningTaskRuntime::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  threads_.emplace_back(std::move(task));
}

void JoiningTaskRuntime::wait_all() {
  // A task being joined may spawn more tasks, so the list is swapped out under the lock and joined
  // outside it, until a swap finds nothing; joining under the lock would deadlock a task that
  // calls spawn.
  while (true) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    if (threads.empty()) return;
    for (auto& thread : threads) thread.join();
  }
}

namespace {

// Each filter becomes a two-element array of [name, extensions].
Json filters_json(const std::vector<commands::FileFilter>& filters) {
  Json result = Json::array();
  for (const auto& filter : filters)
    result.push_back(Json::array({filter.name, filter.extensions}));
  return result;
}

// A file dialog's record gains "folder" when it starts in one (as the page would see a
// path: a name that is not UTF-8 as its file URL).
Json with_folder(Json shown, const std::string& start_folder) {
  if (!start_folder.empty()) shown["folder"] = text::path_as_text(start_folder);
  return shown;
}

// An odd length fails; each pair of hex digits gives one byte, high * 16 + low, in either case, so
// "4a" gives 4 * 16 + 10 = 74.
std::optional<std::string> decode_hex(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int high = digit(hex[i]);
    int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// Null means dismiss; otherwise the object has exactly one known key. A "path_hex" must also
// decode, which lets next_file dereference decode_hex unchecked.
bool valid_file_answer(const Json& answer) {
  if (answer.is_null()) return true;
  if (!answer.is_object() || answer.size() != 1) return false;
  if (answer.contains("path")) return answer["path"].is_string();
  if (answer.contains("url")) return answer["url"].is_string();
  if (answer.contains("path_hex")) {
    return answer["path_hex"].is_string() && decode_hex(answer["path_hex"].get<std::string>());
  }
  return false;
}

}  // namespace

// Returns nullopt once the answer is queued; any text returned means nothing was queued.
std::optional<std::string> QueuedDialogs::queue(const std::string& kind, const Json& answer) {
  std::lock_guard lock(mutex_);
  if (kind == "open" || kind == "save") {
    if (!valid_file_answer(answer)) {
      return "a file dialog answer is null, {\"path\": TEXT}, {\"url\": TEXT} or {\"path_hex\": "
             "HEX}";
    }
    (kind == "open" ? open_answers_ : save_answers_).push_back(answer);
    return std::nullopt;
  }
  if (kind == "message") {
    if (!answer.is_boolean()) return "a message dialog answer is true or false";
    message_answers_.push_back(answer.get<bool>());
    return std::nullopt;
  }
  return "unknown dialog kind \"" + kind + "\" (expected open, save or message)";
}

// Called with mutex_ held, on answers that queue has already checked. An empty queue or a null
// answer dismisses the dialog (nullopt).
std::optional<commands::FileChoice> QueuedDialogs::next_file(std::deque<Json>& queue) {
  if (queue.empty()) return std::nullopt;
  Json answer = std::move(queue.front());
  queue.pop_front();
  if (answer.is_null()) return std::nullopt;
  if (answer.contains("path")) {
    return commands::FileChoice{commands::FileChoice::Kind::Path,
                                answer["path"].get<std::string>()};
  }
  if (answer.contains("url")) {
    return commands::FileChoice{commands::FileChoice::Kind::Url, answer["url"].get<std::string>()};
  }
  return commands::FileChoice{commands::FileChoice::Kind::Path,
                              *decode_hex(answer["path_hex"].get<std::string>())};
}

std::optional<commands::FileChoice> QueuedDialogs::pick_file(
    const std::vector<commands::FileFilter>& filters, const std::string& start_folder) {
  std::lock_guard lock(mutex_);
  // Recorded before an answer is taken, so a dismissed dialog is still reported.
  shown_.push_back(
      with_folder({{"kind", "open"}, {"filters", filters_json(filters)}}, start_folder));
  return next_file(open_answers_);
}

std::optional<commands::FileChoice> QueuedDialogs::save_file(const commands::FileFilter& filter,
                                                             const std::string& default_name,
                                                             const std::string& start_folder) {
  std::lock_guard lock(mutex_);
  shown_.push_back(with_folder(
      {{"kind", "save"}, {"filters", filters_json({filter})}, {"default_name", default_name}},
      start_folder));
  return next_file(save_answers_);
}

bool QueuedDialogs::ask(const std::string& title, const std::string& text,
                        const std::string& confirm_label, const std::string& decline_label) {
  std::lock_guard lock(mutex_);
  shown_.push_back({{"kind", "message"},
                    {"title", title},
                    {"text", text},
                    {"buttons", Json::array({confirm_label, decline_label})}});
  // With no queued answer, the message dialog counts as declined.
  if (message_answers_.empty()) return false;
  bool answer = message_answers_.front();
  message_answers_.pop_front();
  return answer;
}

Json QueuedDialogs::take_shown() {
  std::lock_guard lock(mutex_);
  // A moved-from Json is reset to an empty array so that later push_back calls still append to an
  // array.
  Json shown = std::move(shown_);
  shown_ = Json::array();
  return shown;
}

namespace {
std::string error_line(const std::string& text) {
  Json line = Json::object();
  line["error"] = text;
  return json::to_text(line);
}
}  // namespace

void run_command_lines(std::istream& in, std::ostream& out) {
  model::CsvCache cache;
  JoiningTaskRuntime tasks;
  QueuedDialogs dialogs;
  commands::CommandContext context{&cache, &tasks, &dialogs};
  std::string line;
  while (std::getline(in, line)) {
    // As the shell's bridge does: a value nested this deep is never built.
    if (json::nests_deeper_than(line)) {
      out << error_line(json::kNestedTooDeeply) << '\n' << std::flush;
      continue;
    }
    Json message;
    try {
      // With exceptions off, invalid text gives a discarded value instead of throwing; only
      // running out of memory throws here.
      message = Json::parse(line, nullptr, false);
    } catch (const std::bad_alloc&) {
      out << error_line("the request does not fit in memory") << '\n' << std::flush;
      continue;
    }
    if (message.is_discarded() || !message.is_object()) {
      out << error_line("request is not a JSON object") << '\n' << std::flush;
      continue;
    }
    if (message.contains("dialog")) {
      // Answer lines never get a reply, so replies stay in step with requests; an
      // answer the runner cannot use dismisses its dialog.
      const Json& kind = message["dialog"];
      const Json answer = message.contains("answer") ? message["answer"] : Json();
      // When the answer is refused, a dismissing answer (false or null) is queued in its place so
      // the dialog still gets one. An unknown kind is refused both times and queues nothing; a
      // kind that is not a string is ignored.
      if (kind.is_string() && dialogs.queue(kind.get<std::string>(), answer)) {
        dialogs.queue(kind.get<std::string>(), kind == "message" ? Json(false) : Json());
      }
      continue;
    }
    if (!message.contains("cmd") || !message["cmd"].is_string()) {
      out << error_line("request has no \"cmd\" string") << '\n' << std::flush;
      continue;
    }
    commands::Request request;
    request.name = message["cmd"].get<std::string>();
    if (message.contains("args") && !message["args"].is_null()) {
      request.args = std::move(message["args"]);
    }
    // The reply is kept as given and written out once: a reply may be far larger than
    // its request (the first rows of a very wide file).
    bool answered = false;
    bool reply_ok = false;
    std::string reply;
    std::mutex reply_mutex;
    // May be called from task threads, hence the lock; only the first answer counts.
    request.answer = [&](bool ok, std::string json) {
      std::lock_guard lock(reply_mutex);
      if (answered) return;
      answered = true;
      reply_ok = ok;
      reply = std::move(json);
    };
    // The name is copied because the request is moved into dispatch.
    std::string name = request.name;
    bool handled = commands::dispatch_command(std::move(request), context);
    // The callback writes these locals, so every task must end before they are read or go out of
    // scope.
    tasks.wait_all();
    if (!handled) {
      // Dialogs shown by an unknown command are dropped so they do not show up in the next reply.
      dialogs.take_shown();
      out << error_line(commands::unknown_command_text(name)) << '\n' << std::flush;
      continue;
    }
    // A JSON string, so the line stays valid: {"error":"command ended without an answer"}.
    if (!answered) reply = "\"command ended without an answer\"";
    // The reply is raw JSON text spliced in as given; the object is closed after the optional
    // dialogs.
    out << (reply_ok ? "{\"ok\":" : "{\"error\":") << reply;
    Json shown = dialogs.take_shown();
    if (!shown.empty()) {
      out << ",\"dialogs\":" << json::to_text(shown);
    }
    out << "}\n" << std::flush;
  }
}

}  // namespace rowlark::tools
