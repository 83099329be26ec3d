#pragma once
// One document driven by the real command handler in memory, with its whole state
// printed compactly for a single comparison.

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.h"
#include "model/csv_cache.h"
#include "support/runner.h"

namespace rowlark::testing {

class Session {
 public:
  Session() { context_.cache = &cache_; }

  // One command; its reply as the runner writes it: {"ok":VALUE} or {"error":TEXT}.
  std::string run(std::string_view name, const std::string& args = "{}") {
    commands::Request request;
    request.name = std::string(name);
    request.args = commands::Json::parse(args);
    std::string reply = "unanswered";
    request.answer = [&reply](bool ok, std::string json) {
      reply = (ok ? "{\"ok\":" : "{\"error\":") + json + "}";
    };
    if (!commands::dispatch_command(std::move(request), context_)) return "unhandled";
    return reply;
  }

  // Opens a table given as CSV text.
  std::string open(const std::string& csv) {
    files_.emplace_back(csv);
    return run("open_file_path", commands::Json{{"path", files_.back().path()}}.dump());
  }

  // "h1,h2|a,b|c,d" then the filters, the view, the dirty flag and the stack sizes:
  // "P,Q|1,2|3,4 filters=0:x view=1 dirty undo=1 redo=0". Cells in a row are joined
  // with ",", so fixtures avoid commas in cells.
  std::string state() {
    model::CsvCache::Lock lock(cache_);
    const model::CsvDocument* document = lock.document();
    if (!document) return "no document";
    std::string out = join(document->headers);
    for (size_t row = 0; row < document->rows.size(); ++row) {
      out += "|" + join(document->rows.copy_row(row));
    }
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
    out += document->dirty ? " dirty" : " clean";
    out += " undo=" + std::to_string(document->undo_stack.size()) +
           " redo=" + std::to_string(document->redo_stack.size());
    return out;
  }

  // The document itself, for checks the commands cannot make (single-threaded tests).
  model::CsvDocument& document() {
    model::CsvCache::Lock lock(cache_);
    return *lock.document();
  }

 private:
  static std::string join(const std::vector<std::string>& texts) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + texts[i];
    return out;
  }

  model::CsvCache cache_;
  commands::CommandContext context_;
  std::deque<TempFile> files_;  // never moved: each removes its folder when destroyed
};

}  // namespace rowlark::testing
