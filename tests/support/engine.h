#pragma once
// The real command handler on an in-memory document, for tests that look at the whole
// document (rows, view, history, dirty flag) after commands.

#include <optional>
#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "model/csv_cache.h"
#include "support/allocations.h"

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
  // With `failing`, that allocation of the command fails (support/allocations.h), and
  // `failed` tells whether it came before the answer.
  std::string call(const std::string& name, const commands::Json& args,
                   std::optional<size_t> failing = std::nullopt, bool* failed = nullptr) {
    bool ok = false;
    std::string json;
    std::optional<AllocationFailure> failure;
    bool came = false;
    commands::Request request{name, args, [&](bool success, std::string text) {
                                came = failure && failure->failed();
                                failure.reset();
                                ok = success;
                                json = std::move(text);
                              }};
    if (failing) failure.emplace(*failing);
    const bool handled = commands::dispatch_command(std::move(request), context_);
    failure.reset();
    if (failed) *failed = came;
    if (!handled) return "unhandled";
    return ok ? "ok " + json : "error " + commands::Json::parse(json).get<std::string>();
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
