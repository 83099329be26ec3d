// Seeded random sessions on tables large enough that the engine's passes run on several
// threads and in the rows' memory order after a sort: every reply is compared with the
// plain model, the view and the saved table at intervals and at the end.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model_sessions/session.h"

namespace rowlark::model_sessions {
namespace {

// A table of `rows` rows: numbers in the forms the sort and the statistics read, words in
// both cases and in Unicode, blanks and empty cells; as the file's bytes and as the model
// opens it.
std::pair<std::string, std::shared_ptr<const ModelFile>> large_table(size_t rows, uint64_t seed) {
  static const char* const kWords[] = {
      "apple", "Apple", "banana", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89",
      "a",     "ab",    "x",      " padded ",          "Zed"};
  static const char* const kQuantities[] = {"1",  "2.5", "-3",  "1,234", "",
                                            "10", "9",   "007", " 4 ",   "0"};
  std::mt19937_64 random(seed);
  auto file = std::make_shared<ModelFile>();
  file->table.headers = {"id", "name", "qty", "tag"};
  std::string csv = "id,name,qty,tag\n";
  for (size_t r = 0; r < rows; ++r) {
    std::vector<std::string> cells = {
        random() % 50 == 0 ? "" : std::to_string(random() % 100000),
        kWords[random() % std::size(kWords)],
        kQuantities[random() % std::size(kQuantities)],
        random() % 3 == 0 ? "" : std::string(1, static_cast<char>('a' + random() % 4)),
    };
    for (size_t c = 0; c < cells.size(); ++c) {
      const bool quoted = cells[c].find(',') != std::string::npos;
      csv += (c ? "," : "") + (quoted ? "\"" + cells[c] + "\"" : cells[c]);
    }
    csv += "\n";
    file->table.rows.push_back(std::make_shared<std::vector<std::string>>(std::move(cells)));
  }
  return {std::move(csv), std::move(file)};
}

// The commands the large sessions run most: sorts, filters, statistics, search slices,
// replacing, undo and redo, with edits and ranges among them (numbers as the session's
// decoder takes them).
constexpr uint8_t kWeightedOps[] = {16, 16, 16, 17, 17, 17, 25, 25, 25, 13, 13, 14, 14,
                                    28, 28, 28, 29, 29, 2,  3,  3,  24, 23, 22, 18, 19,
                                    20, 8,  9,  10, 5,  6,  7,  15, 21, 4,  11, 26};

// The sessions are split into shards, each its own test, so that ctest runs them on every
// core; each shard has its own seed.
constexpr int kShards = 8;
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSessionsPerShard = 3;  // each command costs about ten times as much
#else
constexpr int kSessionsPerShard = 30;
#endif

class ModelSessions : public ::testing::TestWithParam<int> {};

TEST_P(ModelSessions, RandomSessionsOnLargeTablesAgreeWithTheModel) {
  std::vector<std::string> contents;
  std::vector<std::shared_ptr<const ModelFile>> known;
  const size_t sizes[] = {70000, 110000, 150000};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    auto [csv, file] = large_table(sizes[i], 1000 + i);
    contents.push_back(std::move(csv));
    known.push_back(std::move(file));
  }
  const SessionFiles files(contents, known);

  std::mt19937_64 random(20261216 + GetParam());
  constexpr int kSessions = kSessionsPerShard;
  constexpr int kSteps = 12;
  size_t commands = 0;
  const auto started = std::chrono::steady_clock::now();
  for (int s = 0; s < kSessions; ++s) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(random())};
    for (int step = 0; step < kSteps; ++step) {
      bytes.push_back(kWeightedOps[random() % std::size(kWeightedOps)]);
      for (int i = 1; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(random()));
      uint8_t* step_bytes = &bytes[bytes.size() - 8];
      // Searches are read in slices: a full list on a large table is a long reply.
      if (step_bytes[0] == 13) step_bytes[3] &= 0xFE;
      // Ranges mostly near the top: a block of the whole table is rare, as on the page.
      if (step_bytes[0] >= 22 && step_bytes[0] <= 24 && random() % 8 != 0) {
        for (int i = 1; i <= 2; ++i) step_bytes[i] = static_cast<uint8_t>(step_bytes[i] & 0xF3);
      }
    }
    size_t session_commands = 0;
    const std::string difference =
        run_session(files, bytes.data(), bytes.size(), 10, &session_commands);
    commands += session_commands;
    ASSERT_TRUE(difference.empty()) << "session " << s << ": " << difference;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("model sessions: %d sessions, %zu commands in %.1f s (%.1f sessions/s, %.0f/s)\n",
              kSessions, commands, seconds, kSessions / seconds, commands / seconds);
}

INSTANTIATE_TEST_SUITE_P(Shards, ModelSessions, ::testing::Range(0, kShards));

}  // namespace
}  // namespace rowlark::model_sessions
