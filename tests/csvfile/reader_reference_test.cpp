// The reader against Python's csv module (tests/reference/csv_reference.py) on seeded
// random inputs, small ones and ones large enough to be split across threads.
//
// Where the two agree by design, they are compared as they are: fields split at commas
// outside quotes; a quote opens a quoted field only at a field's start; a doubled quote
// inside quotes is one quote; text after a closing quote is appended; a quoted field
// still open at the end of the text ends there; CR, LF and CR LF end a record outside
// quotes and are kept inside them (Python gets this from reading with newline="").
// The known differences are normalised on Python's side before comparing:
//   - Python yields [] for a completely empty line; the reader skips such a line.
//   - The reader pads the headers and every row to the widest record (at least one
//     cell) and adds one row of empty cells when the text has no row.
// Python's strict=False never raised on these inputs; an input it refuses fails the
// test rather than being skipped, so that no case is lost silently.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "csvfile/reader.h"
#include "csvfile/reference_process.h"

namespace rowlark::csvfile {
namespace {

using Records = std::vector<std::vector<std::string>>;

std::string python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

std::string visible(std::string_view text, size_t limit = 200) {
  std::string shown = "\"";
  for (const char c : text.substr(0, limit)) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '"') {
      shown += "\\\"";
    } else {
      shown += c;
    }
  }
  shown += text.size() > limit ? "\"..." : "\"";
  return shown;
}

std::string visible(const std::vector<std::string>& record) {
  std::string shown = "[";
  for (size_t i = 0; i < record.size(); ++i) shown += (i ? ", " : "") + visible(record[i], 60);
  return shown + "]";
}

// Python's records as the reader presents a file: blank lines gone, padded, one row at least.
Records as_loaded(const nlohmann::json& python_records) {
  Records records;
  for (const nlohmann::json& record : python_records) {
    if (!record.empty()) records.push_back(record.get<std::vector<std::string>>());
  }
  if (records.empty()) records.emplace_back();  // the headers: an empty list
  size_t width = 1;
  for (const auto& record : records) width = std::max(width, record.size());
  if (records.size() == 1) records.emplace_back();
  for (auto& record : records) record.resize(width);
  return records;
}

std::vector<std::string> record_of(const LoadedCsv& loaded, size_t index) {
  if (index == 0) return loaded.headers;
  std::vector<std::string> cells;
  for (size_t col = 0; col < loaded.rows.cell_count(index - 1); ++col) {
    cells.emplace_back(loaded.rows.cell(index - 1, col));
  }
  return cells;
}

bool same_record(const LoadedCsv& loaded, size_t index, const std::vector<std::string>& expected) {
  if (index == 0) return loaded.headers == expected;
  const size_t row = index - 1;
  if (loaded.rows.cell_count(row) != expected.size()) return false;
  for (size_t col = 0; col < expected.size(); ++col) {
    if (loaded.rows.cell(row, col) != expected[col]) return false;
  }
  return true;
}

struct Setting {
  const char* label;
  ReaderOptions options;
};

// Compares the reader, with each setting, with the reference on every input; reports
// at most a few inputs per setting.
void expect_same_as_python(const std::vector<std::string>& inputs,
                           std::initializer_list<Setting> settings) {
  const testing::ReferenceAnswer reference =
      testing::run_reference(python(), "csv_reference.py", inputs);
  ASSERT_TRUE(reference.ok) << reference.error;
  ASSERT_EQ(reference.answer.size(), inputs.size());
  std::vector<Records> expectations;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const nlohmann::json& answer = reference.answer[i];
    ASSERT_FALSE(answer.contains("error"))
        << "Python refused " << visible(inputs[i]) << ": " << answer["error"].get<std::string>();
    expectations.push_back(as_loaded(answer["records"]));
  }

  for (const auto& [label, options] : settings) {
    int mismatches = 0;
    for (size_t i = 0; i < inputs.size() && mismatches < 5; ++i) {
      const std::string& input = inputs[i];
      const Records& expected = expectations[i];
      const LoadResult result = load_csv_bytes(input, options);
      if (!result) {
        ++mismatches;
        ADD_FAILURE() << label << ": the reader refused " << visible(input) << ": "
                      << file_error_text(result.error());
        continue;
      }
      const LoadedCsv* loaded = &result.value();
      const bool lf_only = input.find("\r\n") == std::string::npos;
      if (loaded->lf_only != lf_only || loaded->had_bom) {
        ++mismatches;
        ADD_FAILURE() << label << ": flags of " << visible(input) << ": lf_only " << loaded->lf_only
                      << ", had_bom " << loaded->had_bom;
      }
      const size_t read = loaded->rows.size() + 1;
      size_t first = 0;
      while (first < read && first < expected.size() &&
             same_record(*loaded, first, expected[first])) {
        ++first;
      }
      if (first == read && read == expected.size()) continue;
      ++mismatches;
      ADD_FAILURE() << label << ": input " << i << " " << visible(input) << " (" << input.size()
                    << " bytes): " << expected.size() << " records expected, " << read
                    << " read; first difference at record " << first << ": expected "
                    << (first < expected.size() ? visible(expected[first]) : "none") << ", read "
                    << (first < read ? visible(record_of(*loaded, first)) : "none");
    }
  }
}

const std::string kAlphabet[] = {"a", "b", ",", "\"", "\r", "\n", " ", "\xC3\xA9"};

std::string random_text(std::mt19937& random, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) text += kAlphabet[random() % std::size(kAlphabet)];
  return text;
}

// Records of plain, quoted and quoted-then-continued fields, with every line end.
std::string random_records(std::mt19937& random, size_t min_bytes) {
  const char* const line_ends[] = {"\n", "\r\n", "\r"};
  std::string text;
  while (text.size() < min_bytes) {
    const size_t fields = 1 + random() % 8;
    for (size_t f = 0; f < fields; ++f) {
      if (f > 0) text += ',';
      switch (random() % 4) {
        case 0:
          break;  // empty
        case 1:
          text += "plain \xC3\xA9" + std::to_string(random() % 1000);
          break;
        case 2:
          text += "\"q,\"\"" + random_text(random, random() % 12) + "\"";
          break;
        default:
          text += "\"ab\"cd\"";
          break;
      }
    }
    text += line_ends[random() % 3];
    if (random() % 20 == 0) text += line_ends[random() % 3];  // a blank line
  }
  return text;
}

TEST(ReaderReference, SmallRandomTexts) {
  std::mt19937 random(102);
  std::vector<std::string> inputs = {"", "\"", "\r\n", "a", "\"\"", "\"a\"\"", ",", "a\r\r\nb"};
  for (int i = 0; i < 400; ++i) inputs.push_back(random_text(random, random() % 40));
  // Chunks of a few bytes on several threads put a seam inside nearly every field.
  expect_same_as_python(
      inputs, {{"one chunk", ReaderOptions{}},
               {"tiny chunks", ReaderOptions{.chunk_bytes = 4, .threads = 4}},
               {"tiny chunks, baseline instructions",
                ReaderOptions{.chunk_bytes = 4, .threads = 4, .baseline_instructions = true}}});
}

TEST(ReaderReference, LargeTextsSplitAcrossThreads) {
  std::mt19937 random(1102);
  std::vector<std::string> inputs;
  // Over twice the smallest chunk, so that even the default settings use two threads.
  inputs.push_back(random_records(random, (2 << 20) + (1 << 18)));
  inputs.push_back(random_text(random, (1 << 20) + (1 << 18)));
  // One quoted field of over a megabyte with line ends inside, between ordinary records.
  std::string long_field = "id,text\r\n1,\"";
  while (long_field.size() < (1u << 20) + (1u << 18)) {
    long_field += "line,\r\nnext \"\"quoted\"\"\n";
  }
  long_field += "\"\r\n2,after\r\n";
  inputs.push_back(long_field);
  for (const std::string& input : inputs) ASSERT_GT(input.size(), size_t{1} << 20);
  expect_same_as_python(
      inputs,
      {{"default chunks", ReaderOptions{}},
       {"64 KiB chunks", ReaderOptions{.chunk_bytes = 64 << 10, .threads = 8}},
       {"64 KiB chunks, baseline instructions",
        ReaderOptions{.chunk_bytes = 64 << 10, .threads = 8, .baseline_instructions = true}}});
}

}  // namespace
}  // namespace rowlark::csvfile
