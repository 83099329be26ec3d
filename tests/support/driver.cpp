/*
 * Prints documents as one line of text and drives the real command handler through Driver, which
 * owns a CsvCache, task runtime and dialogs. Each command becomes a Request whose answer callback
 * writes a runner-style reply. run then waits for every task, so the reply and any document change
 * are in place before a call returns. call_failing arms an AllocationFailure only until the
 * command answers. A document comes from the test, from headers and rows, or from CSV text written
 * to a temporary file and opened with "open_file_path".
 */
#include "support/driver.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <utility>

#include "support/allocations.h"

namespace rowlark::testing {

using commands::Json;

namespace {

// Comma-joins the texts with no escaping: {"a","b"} gives "a,b", and an empty list gives "".
std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + texts[i];
  return out;
}

}  // namespace

std::string runner_reply(bool ok, const std::string& json) {
  // The JSON text is pasted in unchanged: (true, "3") gives {"ok":3}.
  return (ok ? R"({"ok":)" : R"({"error":)") + json + "}";
}

model::CsvDocument make_document(std::vector<std::string> headers,
                                 const std::vector<std::vector<std::string>>& rows) {
  model::CsvDocument document;
  document.headers = std::move(headers);
  for (const std::vector<std::string>& row : rows) {
    document.rows.push_back(document.rows.make_row(row));
  }
  return document;
}

std::string table_text(const std::vector<std::string>& headers,
                       const std::vector<std::vector<std::string>>& rows) {
  std::string out = joined(headers);
  // Each row adds "|" and its cells: headers {"h"} and rows {{"a"},{"b"}} give "h|a|b". A row with
  // no cells adds a bare "|".
  for (const std::vector<std::string>& row : rows) out += "|" + joined(row);
  return out;
}

std::string table_text(const model::CsvDocument& document) {
  std::string out = joined(document.headers);
  for (size_t row = 0; row < document.rows.size(); ++row) {
    out += "|" + joined(document.rows.copy_row(row));
  }
  return out;
}

Driver::Driver(model::CsvDocument document) {
  model::CsvCache::Lock lock(cache_);
  lock.replace(std::move(document));
}

Driver::Driver(std::vector<std::string> headers, const std::vector<std::vector<std::string>>& rows)
    : Driver(make_document(std::move(headers), rows)) {}

Driver::Driver(const std::string& csv) {
  const std::string reply = open(csv);
  // rfind from position 0 is a prefix test: the reply must start with {"ok":.
  if (reply.rfind(R"({"ok":)", 0) != 0) ADD_FAILURE() << "opening the table: " << reply;
}

std::string Driver::call(std::string_view name, const Json& args) {
  bool failed = false;
  // The failure flag is not reported, since nothing is armed.
  return run(name, args, std::nullopt, failed);
}

std::string Driver::call_failing(std::string_view name, const Json& args, size_t allocation,
                                 bool& failed) {
  return run(name, args, allocation, failed);
}

std::string Driver::run(std::string_view name, const Json& args, std::optional<size_t> allocation,
                        bool& failed) {
  std::string reply = "no answer";
  std::optional<AllocationFailure> failure;
  bool came = false;
  // The answer may come on a task's thread; this one is then waiting for the tasks.
  commands::Request request{std::string(name), args, [&](bool ok, std::string json) {
                              // The probe is read and destroyed before the reply is formatted.
                              // runner_reply and the assignment allocate, and those allocations
                              // must not count toward the chosen failure. With nothing armed,
                              // `came` stays false.
                              came = failure && failure->failed();
                              failure.reset();
                              reply = runner_reply(ok, json);
                            }};
  // Armed after the request is built, so copying the name and args is not counted; allocation 0 is
  // the first one dispatch makes.
  if (allocation) failure.emplace(*allocation);
  const bool handled = commands::dispatch_command(std::move(request), context);
  // An answer given on a task's thread must arrive before this frame ends, because the callback
  // writes these locals by reference.
  tasks.wait_all();
  // Disarms when the command never answered, so a countdown cannot leak into the next call.
  failure.reset();
  failed = came;
  // A handled command that never answers leaves "no answer".
  return handled ? reply : "unhandled";
}

Json Driver::value(std::string_view name, const Json& args) {
  const std::string reply = call(name, args);
  // With exceptions off, bad text parses to a discarded value, which is not an object, so it fails
  // the test below.
  const Json parsed = Json::parse(reply, nullptr, false);
  if (parsed.is_object() && parsed.contains("ok")) return parsed["ok"];
  ADD_FAILURE() << name << " " << args.dump() << ": " << reply;
  return Json();
}

std::string Driver::open(const std::string& csv) {
  // The deque keeps each TempFile in place, so its path and folder last as long as the driver.
  files_.emplace_back(csv);
  return call("open_file_path", {{"path", files_.back().path()}});
}

model::CsvDocument& Driver::document() {
  model::CsvCache::Lock lock(cache_);
  if (!lock.document()) throw std::logic_error("the driver has no document");
  // The reference outlives the lock; it is meant for use after every task has ended.
  return *lock.document();
}

std::string Driver::table() { return table_text(document()); }

std::string Driver::state() {
  model::CsvCache::Lock lock(cache_);
  const model::CsvDocument* document = lock.document();
  if (!document) return "no document";
  std::string out = table_text(*document);
  if (!document->filters.empty()) {
    out += " filters=";
    for (size_t i = 0; i < document->filters.size(); ++i) {
      const model::Filter& filter = document->filters[i];
      out += (i ? "," : "") + std::to_string(filter.column) + ":" + filter.value;
    }
  }
  if (document->view) {
    out += " view=";
    for (size_t i = 0; i < document->view->size(); ++i) {
      out += (i ? "," : "") + std::to_string((*document->view)[i]);
    }
  }
  // The dirty flag and stack sizes are printed even for a document with no filters and no view.
  out += document->dirty ? " dirty" : " clean";
  out += " undo=" + std::to_string(document->undo_stack.size()) +
         " redo=" + std::to_string(document->redo_stack.size());
  return out;
}

std::string Driver::state_with_file() {
  std::string out = state();
  // state() takes and releases the lock itself, so the lock is taken again here rather than held
  // across that call.
  model::CsvCache::Lock lock(cache_);
  const model::CsvDocument* document = lock.document();
  if (!document) return out;
  out += " path=" + document->path;
  if (document->had_bom) out += " bom";
  // lf_only false means the lines end in CR LF.
  if (!document->lf_only) out += " crlf";
  return out;
}

}  // namespace rowlark::testing
