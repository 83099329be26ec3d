#pragma once
// The real command handler on an in-memory document, for tests that look at the whole
// document (rows, view, history, dirty flag) after commands.

#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "model/csv_cache.h"

namespace rowlark::testing {

class Engine {
 public:
  // A clean document (nothing to undo, not dirty) with these headers and rows.
  Engine(std::vector<std::string> headers, const std::vector<std::vector<std::string>>& rows) {
    model::CsvDocument document;
    document.headers = std::move(headers);
    for (const auto& row : rows) document.rows.push_back(document.rows.make_row(row));
    model::CsvCache::Lock lock(cache_);
    lock.replace(std::move(document));
  }

  // Runs one command: "ok " and the reply's JSON text, or "error " and the error text.
  std::string call(const std::string& name, const commands::Json& args) {
    std::string reply;
    commands::Request request{name, args, [&](bool ok, std::string json) {
                                reply =
                                    (ok ? "ok " : "error ") +
                                    (ok ? json : commands::Json::parse(json).get<std::string>());
                              }};
    if (!commands::dispatch_command(std::move(request), context_)) return "unhandled";
    return reply;
  }

  // Runs `work(document)` with the lock held.
  template <typename Work>
  auto with(Work&& work) {
    model::CsvCache::Lock lock(cache_);
    return work(*lock.document());
  }

  // "h1,h2|a,b|c,d": headers, then every stored row as stored.
  std::string rows() {
    return with([](const model::CsvDocument& document) {
      std::string out;
      for (size_t c = 0; c < document.headers.size(); ++c) {
        out += (c ? "," : "") + document.headers[c];
      }
      for (size_t r = 0; r < document.rows.size(); ++r) {
        out += "|";
        for (size_t c = 0; c < document.rows.cell_count(r); ++c) {
          out += (c ? "," : "") + std::string(document.rows.cell(r, c));
        }
      }
      return out;
    });
  }

  // rows(), then the view, the history's sizes and the dirty flag:
  // "h|a|b view=0,1 undo=1 redo=0 dirty".
  std::string state() {
    std::string out = rows();
    with([&](const model::CsvDocument& document) {
      if (document.view) {
        out += " view=";
        for (size_t i = 0; i < document.view->size(); ++i) {
          out += (i ? "," : "") + std::to_string((*document.view)[i]);
        }
      }
      out += " undo=" + std::to_string(document.undo_stack.size());
      out += " redo=" + std::to_string(document.redo_stack.size());
      out += document.dirty ? " dirty" : " clean";
    });
    return out;
  }

 private:
  model::CsvCache cache_;
  commands::CommandContext context_{&cache_, nullptr, nullptr};
};

}  // namespace rowlark::testing
