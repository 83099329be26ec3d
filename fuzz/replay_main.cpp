// Replays a folder of fuzz inputs through the fuzz target, each whole and cut at every
// length, so the committed corpus runs in CI without libFuzzer.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The input being run, for the report when the target aborts.
char current_input[4096];

void report_crash(int signal_number) {
  const char prefix[] = "fuzz_replay: crashed on ";
  [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, prefix, sizeof prefix - 1);
  ignored = write(STDERR_FILENO, current_input, strlen(current_input));
  ignored = write(STDERR_FILENO, "\n", 1);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1], error)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  if (error || files.empty()) {
    std::fprintf(stderr, "fuzz_replay: no inputs in %s\n", argv[1]);
    return 2;
  }
  std::sort(files.begin(), files.end());
  signal(SIGABRT, report_crash);
  signal(SIGSEGV, report_crash);

  size_t runs = 0;
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    const std::string bytes = content.str();
    for (size_t length = 0; length <= bytes.size(); ++length) {
      std::snprintf(current_input, sizeof current_input, "%s cut to %zu bytes",
                    file.filename().c_str(), length);
      // A copy of exactly `length` bytes, so a read past the end is caught by ASan.
      const std::vector<uint8_t> input(bytes.begin(), bytes.begin() + length);
      LLVMFuzzerTestOneInput(input.data(), input.size());
      ++runs;
    }
  }
  std::printf("fuzz_replay: %zu files, %zu inputs\n", files.size(), runs);
  std::printf("%zu passed, 0 failed\n", runs);
  return 0;
}
