#pragma once
// Sessions of commands run on the real command handler and on the model side by side:
// every reply is compared, and every file a command writes. A session is decoded from
// bytes (the fuzz target's input, or random bytes of a seeded test), one command at a
// time from the model's state, so the same bytes always make the same session.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "model/csv_cache.h"
#include "model_sessions/table_model.h"
#include "runner_services.h"

namespace rowlark::model_sessions {

// The files of a session: what each opens as, in a folder of its own, with the folders
// that saves and exports write to.
class SessionFiles {
 public:
  // Writes `contents` as the files a session opens (input.0.csv, ...); `known`, where
  // given, is what a file opens as (a large generated table is not read back by the
  // model).
  SessionFiles(const std::vector<std::string>& contents,
               std::vector<std::shared_ptr<const ModelFile>> known = {});
  ~SessionFiles();
  SessionFiles(const SessionFiles&) = delete;
  SessionFiles& operator=(const SessionFiles&) = delete;

  // Writes the inputs again and removes what the last session saved, so that the next
  // one meets the same files.
  void reset() const;
  size_t count() const { return contents_.size(); }
  std::string input(size_t i) const;
  // The paths saves write to ("s0.csv", "s1.CSV", "s2.txt", "s3"), and exports.
  std::string save_target(size_t i) const;
  std::string export_target(size_t i) const;
  const std::vector<std::shared_ptr<const ModelFile>>& known() const { return known_; }

 private:
  std::string folder_;
  std::vector<std::string> contents_;
  std::vector<std::shared_ptr<const ModelFile>> known_;
  friend class Session;
  mutable std::set<std::string> written_inputs_;  // every path a session wrote
};

// Runs one session, command by command, on both sides.
class Session {
 public:
  // No document yet on either side.
  explicit Session(const SessionFiles& files);
  ~Session();

  // Decodes and runs the next command from `bytes` (read past the end as zeros). Empty
  // when both sides agree; else what differs.
  std::string step(const uint8_t*& bytes, const uint8_t* end);
  // Compares every view row and the saved bytes of the whole table (a save to a scratch
  // file, on both sides).
  std::string compare_whole();
  // The commands run so far, one a line, for a report.
  const std::string& log() const { return log_; }
  size_t commands() const { return commands_; }

  // Runs one command as given on both sides, with the dialog answers queued first.
  std::string run(const std::string& name, const Json& args,
                  const std::vector<std::pair<std::string, Json>>& dialogs = {});

 private:
  // The engine's reply as the runner writes it.
  std::string engine_call(const std::string& name, const Json& args);

  const SessionFiles& files_;
  model::CsvCache cache_;
  tools::QueuedDialogs dialogs_;
  tools::JoiningTaskRuntime tasks_;
  commands::CommandContext context_{&cache_, &tasks_, &dialogs_};
  TableModel model_;
  std::string log_;
  size_t commands_ = 0;
};

// Runs a whole session from bytes: the first byte picks the file opened, the rest are
// commands. A whole comparison follows every `whole_every` commands and the last one.
// Empty when both sides agreed throughout; else the difference and the session's log.
std::string run_session(const SessionFiles& files, const uint8_t* bytes, size_t size,
                        size_t whole_every = 8, size_t* commands = nullptr);

}  // namespace rowlark::model_sessions
