// Rendering tables as file text, writing files without losing the old one on failure,
// file names, and the messages of file errors.

#include "csvfile/writer.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "csvfile/reader.h"
#include "csvfile/writer_internal.h"
#include "support/allocations.h"

namespace rowlark::csvfile {
namespace {

namespace fs = std::filesystem;
using Table = std::vector<std::vector<std::string>>;

rows::RowStore make_store(const Table& rows) {
  rows::RowStore store;
  for (const std::vector<std::string>& row : rows) store.push_back(store.make_row(row));
  return store;
}

// Shows CR and LF so that a failing comparison is readable.
std::string visible(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\r') {
      shown += "<CR>";
    } else if (c == '\n') {
      shown += "<LF>";
    } else {
      shown += c;
    }
  }
  return shown;
}

TEST(TrimTrailingEmptyCells, Table) {
  const struct {
    std::vector<std::string_view> record;
    size_t kept;
  } cases[] = {
      {{}, 0},           {{""}, 0},          {{"", ""}, 2},
      {{"", "", ""}, 2}, {{"a", "", ""}, 1}, {{"", "b", ""}, 2},
      {{"a"}, 1},        {{"", " "}, 2},     {{"a", "b"}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_trailing_empty_cells(c.record), c.kept) << ::testing::PrintToString(c.record);
  }
}

TEST(SerializeCsv, Table) {
  const struct {
    const char* name;
    std::vector<std::string> headers;
    Table rows;
    bool lf_only;
    std::string text;
  } cases[] = {
      {"quoting",
       {"comma", "quote", "lf", "cr", "space"},
       {{"x,y", "say \"hi\"", "line\nbreak", "cr\rhere", " lead"}},
       true,
       "comma,quote,lf,cr,space\n\"x,y\",\"say \"\"hi\"\"\",\"line\nbreak\",\"cr\rhere\", lead\n"},
      {"only quotes", {"q"}, {{"\""}, {"\"\""}}, true, "q\n\"\"\"\"\n\"\"\"\"\"\"\n"},
      {"empty rows",
       {"a", "b", "c"},
       {{"", "", ""}, {"1", "", ""}, {"", "2", ""}},
       true,
       "a,b,c\n,\n1\n,2\n"},
      {"one empty cell", {"a"}, {{""}}, true, "a\n\"\"\n"},
      {"trailing empty header cells", {"id", "", ""}, {{"1", "", ""}}, true, "id\n1\n"},
      {"all-empty header", {"", "", ""}, {{"a", "b", ""}}, true, ",\na,b\n"},
      {"crlf", {"a", "b"}, {{"1", "2"}, {"", ""}}, false, "a,b\r\n1,2\r\n,\r\n"},
      {"crlf quotes a lone lf", {"a"}, {{"x\ny"}}, false, "a\r\n\"x\ny\"\r\n"},
      {"no rows", {"h"}, {}, true, "h\n"},
  };
  for (const auto& c : cases) {
    const rows::RowStore store = make_store(c.rows);
    EXPECT_EQ(visible(serialize_csv(c.headers, store, c.lf_only)), visible(c.text)) << c.name;
  }
}

TEST(SerializeCsv, WritesTheViewRowsInViewOrder) {
  const std::vector<std::string> headers = {"n"};
  const rows::RowStore store = make_store({{"zero"}, {"one"}, {"two"}});
  const size_t view[] = {2, 0};
  EXPECT_EQ(serialize_csv(headers, store, view, true), "n\ntwo\nzero\n");
  EXPECT_EQ(serialize_csv(headers, store, std::span<const size_t>(), true), "n\n");
}

// A table of many blocks, some rows quoted, some empty, one first header needing quotes.
rows::RowStore varied_store(size_t rows) {
  rows::RowStore store;
  for (size_t i = 0; i < rows; ++i) {
    const std::vector<std::string> row = {std::to_string(i), i % 7 ? "plain" : "a,\"b\"\n",
                                          i % 11 ? "" : "x", ""};
    store.push_back(store.make_row(row));
  }
  return store;
}

// Rendered in pieces (on several threads for a large table) the text is exactly the one
// rendered whole, and size() is its length.
TEST(CsvText, PiecesMakeExactlyTheWholeText) {
  const std::vector<std::string> headers = {"\xEF\xBB\xBFid", "text", "x", ""};
  for (const size_t rows : {size_t{0}, size_t{1}, size_t{100}, size_t{70001}}) {
    const rows::RowStore store = varied_store(rows);
    std::vector<size_t> backwards;
    for (size_t i = rows; i-- > 0;) backwards.push_back(i);
    for (const bool lf_only : {true, false}) {
      for (const bool with_view : {false, true}) {
        const auto selection =
            with_view ? std::optional<std::span<const size_t>>(backwards) : std::nullopt;
        CsvText text(headers, store, selection, lf_only);
        const std::string whole = text.whole();
        std::string joined;
        size_t pieces = 0;
        ASSERT_EQ(text.produce([&](std::string_view piece) {
          EXPECT_FALSE(piece.empty());
          joined.append(piece);
          ++pieces;
          return 0;
        }),
                  0);
        EXPECT_EQ(joined, whole) << rows << " rows";
        EXPECT_EQ(text.render_whole(), whole) << rows << " rows";
        if (rows > 70000) {
          EXPECT_GT(pieces, 2u);
        }
      }
    }
  }
}

TEST(CsvText, StopsAtTheFirstFailureOfTheSink) {
  const std::vector<std::string> headers = {"n"};
  const rows::RowStore store = varied_store(200000);
  CsvText text(headers, store, std::nullopt, true);
  size_t calls = 0;
  EXPECT_EQ(text.produce([&](std::string_view) { return ++calls == 3 ? ENOSPC : 0; }), ENOSPC);
  EXPECT_EQ(calls, 3u);
}

// Memory running out anywhere in a save's rendering (the threads it starts included)
// fails the save with ENOMEM, every thread joined; or, where the rendering did not need
// the allocation, the text comes out whole. Never the end of the program.
TEST(CsvText, RunningOutOfMemoryWhileRenderingFailsTheSave) {
  const std::vector<std::string> headers = {"n"};
  const rows::RowStore store = varied_store(100000);  // blocks enough for every renderer
  CsvText text(headers, store, std::nullopt, true);
  const std::string whole = text.whole();
  std::string joined;
  joined.reserve(whole.size());  // the sink itself allocates nothing
  for (size_t failing = 0; failing < 64; ++failing) {
    SCOPED_TRACE(failing);
    joined.clear();
    int result = -1;
    {
      testing::AllocationFailure failure(failing);
      try {
        result = text.produce([&](std::string_view piece) {
          joined.append(piece);
          return 0;
        });
      } catch (const std::bad_alloc&) {
        result = ENOMEM;
      }
    }
    if (result == 0) {
      EXPECT_EQ(joined, whole);
    } else {
      EXPECT_EQ(result, ENOMEM);
    }
  }
}

// Loaded rows that keep their file bytes are copied whole; whatever the stored layout
// (quoted cells unescaped in place, padding, ragged records), the text must be the one
// the cell-by-cell rule gives.
TEST(SerializeCsv, LoadedRowsRenderAsTheirCells) {
  std::mt19937 random(5);
  const char alphabet[] = {'a', 'b', 'c', ',', ',', ',', '"', '\n', '\r', ' ', 'd', 'e'};
  for (int round = 0; round < 3000; ++round) {
    std::string file;
    const size_t length = random() % 200;
    for (size_t i = 0; i < length; ++i) file += alphabet[random() % sizeof alphabet];
    const LoadResult result = load_csv_bytes(file);
    ASSERT_TRUE(result.ok());
    const LoadedCsv& loaded = result.value();
    std::string want;
    std::vector<std::string_view> record(loaded.headers.begin(), loaded.headers.end());
    append_csv_record(want, record, loaded.lf_only);
    for (size_t row = 0; row < loaded.rows.size(); ++row) {
      std::vector<std::string> cells = loaded.rows.copy_row(row);
      record.assign(cells.begin(), cells.end());
      append_csv_record(want, record, loaded.lf_only);
    }
    EXPECT_EQ(visible(serialize_csv(loaded.headers, loaded.rows, loaded.lf_only)), visible(want))
        << visible(file);
  }
}

// What the writer produces, the reader takes back cell for cell (padded to the width).
TEST(SerializeCsv, ReadsBackUnchanged) {
  const std::vector<std::string> headers = {"a", "b,c", ""};
  const Table rows = {{"", "", ""},
                      {"\"quoted\"", "x\r\ny", " "},
                      {"", "", "z"},
                      {"\"", ",", "\r"},
                      {"é", "\"a\"b", "\n"}};
  for (const bool lf_only : {true, false}) {
    const std::string text = serialize_csv(headers, make_store(rows), lf_only);
    const LoadResult result = load_csv_bytes(text);
    ASSERT_TRUE(result.ok()) << visible(text);
    const LoadedCsv& loaded = result.value();
    EXPECT_EQ(loaded.headers, headers) << visible(text);
    ASSERT_EQ(loaded.rows.size(), rows.size()) << visible(text);
    for (size_t r = 0; r < rows.size(); ++r) {
      std::vector<std::string> cells;
      for (size_t col = 0; col < headers.size(); ++col) {
        cells.emplace_back(loaded.rows.cell(r, col));
      }
      EXPECT_EQ(cells, rows[r]) << "row " << r << " of " << visible(text);
    }
  }
}

// Regression: a first header "\uFEFF" was written as the bytes of a byte-order mark and
// a line end; on reading, the mark was stripped, the blank line skipped, and the first
// row became the headers.
TEST(SerializeCsv, FirstHeaderBeginningWithTheMarkCharacterIsNotTakenForAMark) {
  const std::string mark = "\xEF\xBB\xBF";
  for (const std::string& first : {mark, mark + "id", mark + "a,b"}) {
    const std::vector<std::string> headers = {first, "name"};
    const Table rows = {{"1", "x"}, {"2", "y"}};
    for (const bool had_bom : {false, true}) {
      const std::string bytes =
          (had_bom ? mark : "") + serialize_csv(headers, make_store(rows), true);
      const LoadResult result = load_csv_bytes(bytes);
      ASSERT_TRUE(result.ok());
      const LoadedCsv& loaded = result.value();
      EXPECT_EQ(loaded.had_bom, had_bom) << visible(bytes);
      EXPECT_EQ(loaded.headers, headers) << visible(bytes);
      ASSERT_EQ(loaded.rows.size(), 2u) << visible(bytes);
      EXPECT_EQ(loaded.rows.cell(size_t{0}, 0), "1") << visible(bytes);
    }
  }
  // Only the very first field is affected: further records are written as they are.
  EXPECT_EQ(serialize_csv(std::vector<std::string>{"h"}, make_store({{mark + "v"}}), true),
            "h\n" + mark + "v\n");
}

TEST(FileErrorText, Table) {
  EXPECT_EQ(file_error_text(FileError::io("Permission denied")), "IO error: Permission denied");
  EXPECT_EQ(file_error_text({FileError::Kind::Csv, "bad record"}), "CSV parse error: bad record");
  EXPECT_EQ(file_error_text(FileError::encoding("Could not decode as UTF-16LE")),
            "Encoding error: Could not decode as UTF-16LE");
  EXPECT_EQ(system_error_description(ENOENT), "No such file or directory");
  EXPECT_EQ(system_error_description(ENOSPC), "No space left on device");
}

// ---- write_text_file ----

// What a write answers, "written" or its failure's message: one comparison shows why a
// write failed.
constexpr const char* kWritten = "written";
std::string message_of(const Result<>& written) {
  return written ? kWritten : file_error_text(written.error());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

unsigned mode_of(const fs::path& path) {
  struct stat status;
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Names in `folder`, sorted: shows a temporary file left behind.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class WriteTextFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "rowlark-writer-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(folder_);
  }
  fs::path folder_;
};

TEST_F(WriteTextFile, WritesTheMarkOnlyWhenAskedAndReplacesLongerContent) {
  const fs::path path = folder_ / "out.csv";
  write_file(path, std::string(1000, 'x'));
  ASSERT_EQ(message_of(write_text_file(path, "a,b\n", true)), kWritten);
  EXPECT_EQ(read_file(path),
            "\xEF\xBB\xBF"
            "a,b\n");
  ASSERT_EQ(message_of(write_text_file(path, "c\r\n", false)), kWritten);
  EXPECT_EQ(read_file(path), "c\r\n");
  EXPECT_EQ(listing(folder_), std::vector<std::string>{"out.csv"});
}

TEST_F(WriteTextFile, KeepsPermissionBitsAndCreatesNewFilesWithTheMask) {
  const fs::path existing = folder_ / "private.csv";
  write_file(existing, "old");
  ASSERT_EQ(chmod(existing.c_str(), 0640), 0);
  ASSERT_EQ(message_of(write_text_file(existing, "new", false)), kWritten);
  EXPECT_EQ(mode_of(existing), 0640u);

  const mode_t previous_mask = umask(027);
  const Result<> created = write_text_file(folder_ / "created.csv", "new", false);
  umask(previous_mask);
  ASSERT_EQ(message_of(created), kWritten);
  EXPECT_EQ(mode_of(folder_ / "created.csv"), 0640u);  // 0666 less the mask
}

TEST_F(WriteTextFile, ReplacesTheFileALinkChainNamesAndKeepsTheLinks) {
  fs::create_directory(folder_ / "sub");
  const fs::path real = folder_ / "real.csv";
  write_file(real, "old");
  fs::create_symlink("../real.csv", folder_ / "sub" / "relative");  // relative to sub/
  fs::create_symlink(folder_ / "sub" / "relative", folder_ / "absolute");

  ASSERT_EQ(message_of(write_text_file(folder_ / "absolute", "new", false)), kWritten);
  EXPECT_EQ(read_file(real), "new");
  EXPECT_TRUE(fs::is_symlink(folder_ / "absolute"));
  EXPECT_EQ(fs::read_symlink(folder_ / "sub" / "relative"), "../real.csv");
  EXPECT_EQ(listing(folder_), (std::vector<std::string>{"absolute", "real.csv", "sub"}));
  EXPECT_EQ(listing(folder_ / "sub"), std::vector<std::string>{"relative"});

  // A link to a file not there yet creates that file.
  fs::create_symlink("later.csv", folder_ / "dangling");
  ASSERT_EQ(message_of(write_text_file(folder_ / "dangling", "made", false)), kWritten);
  EXPECT_TRUE(fs::is_symlink(folder_ / "dangling"));
  EXPECT_EQ(read_file(folder_ / "later.csv"), "made");
}

TEST_F(WriteTextFile, ReportsTheSystemError) {
  const struct {
    fs::path path;
    std::string message;
  } cases[] = {
      {folder_ / "missing" / "x.csv", "IO error: No such file or directory"},
      {folder_, "IO error: Is a directory"},
      {"", "IO error: No such file or directory"},
      // Not the file "x" of the folder: no file at all.
      {(folder_ / "x").string() + std::string(1, '\0') + ".csv",
       "IO error: The path contains a NUL character"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(write_text_file(c.path, "text", false)), c.message) << c.path;
  }
  EXPECT_EQ(listing(folder_), std::vector<std::string>{});
  fs::create_symlink("loop", folder_ / "loop");
  EXPECT_FALSE(write_text_file(folder_ / "loop", "text", false).ok());
}

// Fails one step of writing with a chosen error; everything else is real. A folder that
// refuses new files can be added to any step.
class FaultyFileSystem : public FileSystem {
 public:
  enum class Step { None, CreateTemporary, Write, Sync, Rename, Reserve, Truncate };
  FaultyFileSystem(Step step, int error, bool folder_refuses_new_files = false)
      : step_(step), error_(error), folder_refuses_(folder_refuses_new_files) {}

  int open_file(const std::string& path, int flags, unsigned mode, int& fd) override {
    opened.push_back(path);
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    if (unnamed && !unnamed_files) return EOPNOTSUPP;
    const bool temporary = unnamed || (flags & O_EXCL);
    if (step_ == Step::CreateTemporary && temporary) return error_;
    if (folder_refuses_ && temporary) return EACCES;
    return FileSystem::open_file(path, flags, mode, fd);
  }
  int reserve(int fd, uint64_t length) override {
    if (step_ != Step::Reserve) return FileSystem::reserve(fd, length);
    // Gives up halfway, as the emulation for file systems without fallocate can, having
    // lengthened the file already.
    struct stat status;
    if (fstat(fd, &status) == 0 && static_cast<uint64_t>(status.st_size) < length / 2) {
      EXPECT_EQ(ftruncate(fd, static_cast<off_t>(length / 2)), 0);
    }
    return error_;
  }
  int truncate(int fd, uint64_t length) override {
    return step_ == Step::Truncate ? error_ : FileSystem::truncate(fd, length);
  }
  int write_all(int fd, std::string_view bytes) override {
    if (step_ != Step::Write) return FileSystem::write_all(fd, bytes);
    // Half the bytes reach the file, then the disk is full.
    if (const int error = FileSystem::write_all(fd, bytes.substr(0, bytes.size() / 2))) {
      return error;
    }
    return error_;
  }
  int sync(int fd) override { return step_ == Step::Sync ? error_ : FileSystem::sync(fd); }
  int rename_file(const std::string& from, const std::string& to) override {
    return step_ == Step::Rename ? error_ : FileSystem::rename_file(from, to);
  }

  std::vector<std::string> opened;
  // False: a file system without unnamed files (O_TMPFILE), as some network ones are.
  bool unnamed_files = true;

 private:
  Step step_;
  int error_;
  bool folder_refuses_;
};

TEST_F(WriteTextFile, AFailedWriteLeavesTheOldFileByteForByte) {
  using Step = FaultyFileSystem::Step;
  const struct {
    const char* name;
    Step step;
    int error;
    const char* message;
  } cases[] = {
      {"disk full halfway", Step::Write, ENOSPC, "IO error: No space left on device"},
      {"flush fails", Step::Sync, EIO, "IO error: Input/output error"},
      {"rename fails", Step::Rename, EXDEV, "IO error: Invalid cross-device link"},
      {"no room for a new file", Step::CreateTemporary, ENOSPC,
       "IO error: No space left on device"},
  };
  const fs::path path = folder_ / "data.csv";
  const std::string old_content = "id,name\r\n1,\"old\"\r\n";
  const std::string new_text(10000, 'n');
  for (const bool unnamed_files : {true, false}) {
    for (const auto& c : cases) {
      write_file(path, old_content);
      FaultyFileSystem faulty(c.step, c.error);
      faulty.unnamed_files = unnamed_files;
      EXPECT_EQ(message_of(write_text_file(path, new_text, true, faulty)), c.message) << c.name;
      EXPECT_EQ(read_file(path), old_content) << c.name;
      EXPECT_EQ(listing(folder_), std::vector<std::string>{"data.csv"}) << c.name;
    }
  }
}

// A real short write: the process may not grow any file beyond 4 KiB.
TEST_F(WriteTextFile, AFileSizeLimitLeavesTheOldFileByteForByte) {
  const fs::path path = folder_ / "data.csv";
  const std::string old_content = "a,b\n1,2\n";
  write_file(path, old_content);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);  // fail the write with EFBIG instead of ending the process
    const rlimit limit = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    const Result<> written = write_text_file(path, std::string(64 * 1024, 'n'), false);
    _exit(message_of(written) == "IO error: File too large" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with EFBIG";
  EXPECT_EQ(read_file(path), old_content);
  EXPECT_EQ(listing(folder_), std::vector<std::string>{"data.csv"});
}

// A folder that takes no new file: the file itself is written in place instead.
TEST_F(WriteTextFile, WritesInPlaceWhenTheFolderRefusesNewFiles) {
  const fs::path path = folder_ / "data.csv";
  write_file(path, std::string(100, 'o'));
  FaultyFileSystem read_only_folder(FaultyFileSystem::Step::CreateTemporary, EACCES);
  ASSERT_EQ(message_of(write_text_file(path, "new\n", true, read_only_folder)), kWritten);
  EXPECT_EQ(read_file(path),
            "\xEF\xBB\xBF"
            "new\n");
  ASSERT_FALSE(read_only_folder.opened.empty());
  EXPECT_EQ(read_only_folder.opened.back(), path.string());
  EXPECT_EQ(listing(folder_), std::vector<std::string>{"data.csv"});
  // Longer than what was there, in pieces.
  const std::string longer(5000, 'L');
  ASSERT_EQ(message_of(write_text_file(path, longer, false, read_only_folder)), kWritten);
  EXPECT_EQ(read_file(path), longer);
}

// Regression: written in place, the file was emptied before the new text went in, so a
// disk that filled up left neither text. Now the room is reserved first.
TEST_F(WriteTextFile, WritingInPlaceLeavesTheFileWholeWhenThereIsNoRoom) {
  using Step = FaultyFileSystem::Step;
  const fs::path path = folder_ / "data.csv";
  const std::string old_content = "id,name\r\n1,\"old\"\r\n";
  for (const size_t new_length : {size_t{4}, size_t{10000}}) {
    write_file(path, old_content);
    FaultyFileSystem full_disk(Step::Reserve, ENOSPC, /*folder_refuses_new_files=*/true);
    EXPECT_EQ(message_of(write_text_file(path, std::string(new_length, 'n'), true, full_disk)),
              "IO error: No space left on device")
        << new_length;
    EXPECT_EQ(read_file(path), old_content) << new_length;
    EXPECT_EQ(listing(folder_), std::vector<std::string>{"data.csv"}) << new_length;
  }
}

// Failures after the room was reserved are still reported, never taken for success.
TEST_F(WriteTextFile, WritingInPlaceReportsFailuresAfterTheReservation) {
  using Step = FaultyFileSystem::Step;
  const struct {
    const char* name;
    Step step;
    int error;
    const char* message;
  } cases[] = {
      {"write fails halfway", Step::Write, EIO, "IO error: Input/output error"},
      {"cutting to the new length fails", Step::Truncate, EPERM,
       "IO error: Operation not permitted"},
      {"flush fails", Step::Sync, EIO, "IO error: Input/output error"},
  };
  const fs::path path = folder_ / "data.csv";
  for (const auto& c : cases) {
    write_file(path, std::string(20000, 'o'));
    FaultyFileSystem faulty(c.step, c.error, /*folder_refuses_new_files=*/true);
    EXPECT_EQ(message_of(write_text_file(path, std::string(100, 'n'), false, faulty)), c.message)
        << c.name;
    EXPECT_EQ(faulty.opened.back(), path.string()) << c.name;
  }
}

// Hands the text over in pieces of a few bytes.
class PiecewiseText : public TextSource {
 public:
  explicit PiecewiseText(std::string text) : text_(std::move(text)) {}
  int produce(const std::function<int(std::string_view)>& sink) override {
    for (size_t at = 0; at < text_.size(); at += 7) {
      if (const int error = sink(std::string_view(text_).substr(at, 7))) return error;
    }
    return 0;
  }

 private:
  std::string text_;
};

TEST_F(WriteTextFile, WritesATextHandedOverInPieces) {
  const fs::path path = folder_ / "data.csv";
  std::string text;
  for (int i = 0; i < 500; ++i) text += std::to_string(i) + ",x\n";
  for (const bool in_place : {false, true}) {
    write_file(path, std::string(50000, 'o'));
    PiecewiseText pieces(text);
    FaultyFileSystem file_system(FaultyFileSystem::Step::None, 0, in_place);
    ASSERT_EQ(message_of(write_text_file(path, pieces, true, file_system)), kWritten) << in_place;
    EXPECT_EQ(read_file(path), "\xEF\xBB\xBF" + text) << in_place;
    // A table rendered on several threads, over a longer file.
    const std::vector<std::string> headers = {"n", "text", "x", ""};
    const rows::RowStore store = varied_store(100000);
    CsvText table(headers, store, std::nullopt, false);
    write_file(path, std::string(5000000, 'o'));
    ASSERT_EQ(message_of(write_text_file(path, table, false, file_system)), kWritten) << in_place;
    EXPECT_EQ(read_file(path), table.whole()) << in_place;
  }
}

// A real file system that fills up: a 1 MiB tmpfs in a mount namespace of a child
// process, written by an unprivileged user into a folder that takes no new file. Exit
// status of the child: 0 passed, 1 failed (with the reason on stderr), 77 no mount here.
int full_tmpfs_child(const std::string& mount_point) {
  const bool root = geteuid() == 0;
  const uid_t outer_uid = geteuid();
  const gid_t outer_gid = getegid();
  if (unshare(root ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
  if (!root) {
    // Our own uid becomes the namespace's root, which may mount a tmpfs there.
    auto write_proc = [](const char* file, const std::string& text) {
      std::ofstream out(file);
      out << text;
      return static_cast<bool>(out.flush());
    };
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", "0 " + std::to_string(outer_uid) + " 1") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(outer_gid) + " 1")) {
      return 77;
    }
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) return 77;

  const fs::path folder(mount_point);
  const fs::path path = folder / "data.csv";
  std::string old_content;
  for (int i = 0; i < 400; ++i) old_content += std::to_string(i) + ",kept\n";
  write_file(path, old_content);
  // Leaves about 64 KiB free.
  write_file(folder / "filler", std::string(1024 * 1024 - 64 * 1024 - 16 * 1024, 'f'));
  chmod(path.c_str(), 0666);
  chmod(folder.c_str(), 0555);
  if (root) {
    // An unprivileged user: the folder's permissions bind, the file's allow writing.
    if (setgid(65534) != 0 || setuid(65534) != 0) return 77;
  } else {
    // Without capabilities, the namespace's root is bound by the permissions too.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capset, &header, data) != 0) return 77;
  }
  const std::string answer = message_of(write_text_file(path, std::string(256 * 1024, 'n'), false));
  if (answer != "IO error: No space left on device") {
    std::fprintf(stderr, "write answered %s\n", answer.c_str());
    return 1;
  }
  if (read_file(path) != old_content) {
    std::fprintf(stderr, "the old file holds %zu bytes, not its %zu\n", read_file(path).size(),
                 old_content.size());
    return 1;
  }
  // Where the text fits, it is written in place and the file keeps its name.
  const std::string fits(20 * 1024, 'y');
  if (!write_text_file(path, fits, false) || read_file(path) != fits) {
    std::fprintf(stderr, "a text that fits was not written\n");
    return 1;
  }
  return 0;
}

TEST(WriteTextFileOnAFullFileSystem, LeavesTheOldFileWhenTheNewTextDoesNotFit) {
  std::string mount_point = (fs::temp_directory_path() / "rowlark-tmpfs-XXXXXX").string();
  ASSERT_NE(mkdtemp(mount_point.data()), nullptr);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) _exit(full_tmpfs_child(mount_point));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The mount went with the child's namespace.
  EXPECT_EQ(rmdir(mount_point.c_str()), 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The permissions the system enforces, which do not bind root (CI runs as root).
TEST_F(WriteTextFile, HonoursRealPermissions) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  // A read-only file is refused although its folder would take a new file.
  const fs::path locked = folder_ / "locked.csv";
  write_file(locked, "old");
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  EXPECT_EQ(message_of(write_text_file(locked, "new", false)), "IO error: Permission denied");
  EXPECT_EQ(read_file(locked), "old");
  fs::remove(locked);

  // A writable file in a read-only folder is written in place.
  const fs::path path = folder_ / "data.csv";
  write_file(path, "old");
  ASSERT_EQ(chmod(folder_.c_str(), 0555), 0);
  EXPECT_EQ(message_of(write_text_file(path, "new", false)), kWritten);
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(listing(folder_), std::vector<std::string>{"data.csv"});
}

// ---- what replacing a file must not lose ----

struct stat status_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status;
}

// An extended attribute's value; none when the file has no such attribute.
std::optional<std::string> attribute(const fs::path& path, const char* name) {
  char value[4096];
  const ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
  if (size < 0) return std::nullopt;
  return std::string(value, static_cast<size_t>(size));
}

// A POSIX access list in the kernel's attribute form: version 2, then (tag, permission
// bits, id) per entry, in the order of the tags.
struct AclEntry {
  uint16_t tag;  // 1 owner, 2 a user, 4 owning group, 8 a group, 0x10 mask, 0x20 others
  uint16_t permissions;
  uint32_t id = static_cast<uint32_t>(-1);
};
std::string acl_value(const std::vector<AclEntry>& entries) {
  std::string value(4, '\0');
  const uint32_t version = 2;
  std::memcpy(value.data(), &version, 4);
  for (const AclEntry& entry : entries) {
    char bytes[8];
    std::memcpy(bytes, &entry.tag, 2);
    std::memcpy(bytes + 2, &entry.permissions, 2);
    std::memcpy(bytes + 4, &entry.id, 4);
    value.append(bytes, 8);
  }
  return value;
}
constexpr uint32_t kNobody = 65534;
// Owner rw, the user nobody rw, owning group r, mask rw, others nothing: mode bits 0660.
const std::vector<AclEntry> kSharedWithNobody = {
    {0x01, 6}, {0x02, 6, kNobody}, {0x04, 4}, {0x10, 6}, {0x20, 0}};

TEST_F(WriteTextFile, WritesAFileWithSeveralLinksInPlace) {
  const fs::path first = folder_ / "h1.csv";
  const fs::path second = folder_ / "h2.csv";
  write_file(first, "a,b\n1,2\n");
  fs::create_hard_link(first, second);
  const ino_t inode = status_of(first).st_ino;
  ASSERT_EQ(message_of(write_text_file(first, "a,b\nNEW,2\n", false)), kWritten);
  EXPECT_EQ(read_file(first), "a,b\nNEW,2\n");
  EXPECT_EQ(read_file(second), "a,b\nNEW,2\n");
  EXPECT_EQ(status_of(first).st_nlink, 2u);
  EXPECT_EQ(status_of(second).st_ino, inode);
  EXPECT_EQ(listing(folder_), (std::vector<std::string>{"h1.csv", "h2.csv"}));
}

// Regression: the new file had no attributes and took the ACL's mask for its group
// bits, so the owning group gained write and the named user lost access.
TEST_F(WriteTextFile, KeepsExtendedAttributesAndAccessLists) {
  const fs::path path = folder_ / "f.csv";
  const std::string acl = acl_value(kSharedWithNobody);
  for (const bool unnamed_files : {true, false}) {
    write_file(path, "old\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    if (setxattr(path.c_str(), "user.tag", "x", 1, 0) != 0 ||
        setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
      GTEST_SKIP() << "no extended attributes or ACLs here: " << std::strerror(errno);
    }
    const ino_t inode = status_of(path).st_ino;
    FaultyFileSystem file_system(FaultyFileSystem::Step::None, 0);
    file_system.unnamed_files = unnamed_files;
    ASSERT_EQ(message_of(write_text_file(path, "new\n", false, file_system)), kWritten);
    EXPECT_EQ(read_file(path), "new\n");
    EXPECT_EQ(attribute(path, "user.tag"), "x") << unnamed_files;
    EXPECT_EQ(attribute(path, "system.posix_acl_access"), acl) << unnamed_files;
    EXPECT_EQ(mode_of(path), 0660u) << unnamed_files;  // the group bits are the mask
    EXPECT_NE(status_of(path).st_ino, inode) << "replaced, not written in place";
    EXPECT_EQ(listing(folder_), std::vector<std::string>{"f.csv"});
    fs::remove(path);
  }
}

// A new file in a folder with a default ACL inherits it; a file without one must not
// come out of a save with more access than it had.
TEST_F(WriteTextFile, DoesNotGiveTheFileTheFoldersDefaultAccessList) {
  const fs::path path = folder_ / "f.csv";
  write_file(path, "old\n");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  const std::string inherited = acl_value(kSharedWithNobody);
  if (setxattr(folder_.c_str(), "system.posix_acl_default", inherited.data(), inherited.size(),
               0) != 0) {
    GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
  }
  ASSERT_EQ(message_of(write_text_file(path, "new\n", false)), kWritten);
  EXPECT_EQ(read_file(path), "new\n");
  EXPECT_EQ(attribute(path, "system.posix_acl_access"), std::nullopt);
  EXPECT_EQ(mode_of(path), 0600u);
}

// Some folders let a user make files but not replace another's (a sticky one).
TEST_F(WriteTextFile, WritesInPlaceWhenTheRenameIsRefused) {
  const fs::path path = folder_ / "data.csv";
  for (const int refusal : {EPERM, EACCES}) {
    for (const bool unnamed_files : {true, false}) {
      write_file(path, std::string(300, 'o'));
      const ino_t inode = status_of(path).st_ino;
      FaultyFileSystem sticky(FaultyFileSystem::Step::Rename, refusal);
      sticky.unnamed_files = unnamed_files;
      ASSERT_EQ(message_of(write_text_file(path, "NEW,2\n", false, sticky)), kWritten) << refusal;
      EXPECT_EQ(read_file(path), "NEW,2\n") << refusal;
      EXPECT_EQ(status_of(path).st_ino, inode) << refusal;
      EXPECT_EQ(listing(folder_), std::vector<std::string>{"data.csv"}) << refusal;
    }
  }
}

// A sticky shared folder under fs.protected_regular: opening another's existing file
// with O_CREAT is refused, although the file may be written.
class ProtectedRegularFolder : public FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  int open_file(const std::string& path, int flags, unsigned mode, int& fd) override {
    struct stat status;
    if ((flags & O_CREAT) && !(flags & O_EXCL) && stat(path.c_str(), &status) == 0) {
      return EACCES;
    }
    return FaultyFileSystem::open_file(path, flags, mode, fd);
  }
};

// Regression: every save in place passed O_CREAT, so another's file in a sticky folder
// answered "Permission denied" and was not saved.
TEST_F(WriteTextFile, WritesAnExistingFileInPlaceWithoutCreatingIt) {
  using Step = FaultyFileSystem::Step;
  const fs::path path = folder_ / "data.csv";
  const struct {
    const char* name;
    Step step;
    int error;
    bool folder_refuses_new_files;
  } cases[] = {
      {"the rename is refused", Step::Rename, EPERM, false},
      {"no new file in the folder", Step::None, 0, true},
  };
  for (const auto& c : cases) {
    write_file(path, std::string(300, 'o'));
    const ino_t inode = status_of(path).st_ino;
    ProtectedRegularFolder sticky(c.step, c.error, c.folder_refuses_new_files);
    EXPECT_EQ(message_of(write_text_file(path, "NEW,2\n", false, sticky)), kWritten) << c.name;
    EXPECT_EQ(read_file(path), "NEW,2\n") << c.name;
    EXPECT_EQ(status_of(path).st_ino, inode) << c.name;
    EXPECT_EQ(listing(folder_), std::vector<std::string>{"data.csv"}) << c.name;
  }
  // A file that is not there yet is still created where the folder allows no other way.
  fs::remove(path);
  FaultyFileSystem no_new_temporary(Step::CreateTemporary, EACCES);
  EXPECT_EQ(message_of(write_text_file(path, "made\n", false, no_new_temporary)), kWritten);
  EXPECT_EQ(read_file(path), "made\n");
}

// Runs `work` in a child process as `uid` with the one group `gid`; its exit status
// (0 passed; the reason of a failure on stderr).
int run_as(uid_t uid, gid_t gid, const std::function<int()>& work) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    _exit(work());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Whether a process that is not shown trusted.* attributes (one without CAP_SYS_ADMIN)
// can still tell that a file in `folder` has no attribute at all, and so may replace it:
// ext4 tells it; elsewhere such a process writes an existing file in place.
bool unprivileged_saves_may_replace(const fs::path& folder) {
  struct statfs file_system;
  return statfs(folder.c_str(), &file_system) == 0 && file_system.f_type == EXT4_SUPER_MAGIC;
}

// Another user saving a file it may write but does not own: the owner and the group
// must stay, so the file is written in place where the new file could not get them.
TEST_F(WriteTextFile, KeepsTheOwnerWhenAnotherUserSaves) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const struct {
    const char* name;
    unsigned folder_mode;
    gid_t folder_group;
    uid_t file_owner;
    gid_t file_group;
    uid_t saver;
    gid_t saver_group;
    bool replaced;  // the owner saves: the normal way, a new file renamed over the old
  } cases[] = {
      {"a member of the file's group", 0775, 3000, 1002, 3000, 1001, 3000, false},
      {"a sticky shared folder", 01777, 0, 1002, 1002, 1001, 1001, false},
      {"the owner in a sticky shared folder", 01777, 0, 1001, 1001, 1001, 1001, true},
  };
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  for (const auto& c : cases) {
    const fs::path shared = folder_ / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(chown(shared.c_str(), 0, c.folder_group), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.folder_mode), 0);
    const fs::path path = shared / "T.csv";
    write_file(path, "a,b\n1,2\n");
    ASSERT_EQ(chown(path.c_str(), c.file_owner, c.file_group), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666 & ~(c.folder_mode == 0775 ? 02 : 0)), 0);
    const unsigned mode = mode_of(path);
    const ino_t inode = status_of(path).st_ino;
    const int status = run_as(c.saver, c.saver_group, [&] {
      const Result<> written = write_text_file(path, "a,b\nNEW,2\n", false);
      if (!written) std::fprintf(stderr, "%s\n", message_of(written).c_str());
      return written ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << c.name;
    EXPECT_EQ(read_file(path), "a,b\nNEW,2\n") << c.name;
    const struct stat after = status_of(path);
    EXPECT_EQ(after.st_uid, c.file_owner) << c.name;
    EXPECT_EQ(after.st_gid, c.file_group) << c.name;
    EXPECT_EQ(after.st_mode & 07777, mode) << c.name;
    EXPECT_EQ(after.st_ino != inode, c.replaced && unprivileged_saves_may_replace(shared))
        << c.name;
    EXPECT_EQ(listing(shared), std::vector<std::string>{"T.csv"}) << c.name;
    fs::remove_all(shared);
  }
}

// Regression: a trusted.* attribute, which the kernel shows to privileged processes only,
// was gone once the file's owner saved it: the new file renamed over it had none.
TEST_F(WriteTextFile, KeepsAttributesTheSaverIsNotShown) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set trusted attributes and act as others";
  constexpr uid_t kOwner = 1001;
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  const fs::path own = folder_ / "own";  // the owner's folder: a new file could replace it
  fs::create_directory(own);
  ASSERT_EQ(chown(own.c_str(), kOwner, kOwner), 0);
  const fs::path path = own / "T.csv";
  for (const bool by_owner : {true, false}) {
    write_file(path, "a,b\n1,2\n");
    ASSERT_EQ(chown(path.c_str(), kOwner, kOwner), 0);
    if (setxattr(path.c_str(), "trusted.origin", "root's", 6, 0) != 0) {
      GTEST_SKIP() << "no trusted attributes here: " << std::strerror(errno);
    }
    const ino_t inode = status_of(path).st_ino;
    auto save = [&] {
      const Result<> written = write_text_file(path, "a,b\nNEW,2\n", false);
      if (!written) std::fprintf(stderr, "%s\n", message_of(written).c_str());
      return written ? 0 : 1;
    };
    EXPECT_EQ(by_owner ? run_as(kOwner, kOwner, save) : save(), 0) << by_owner;
    EXPECT_EQ(read_file(path), "a,b\nNEW,2\n") << by_owner;
    EXPECT_EQ(attribute(path, "trusted.origin"), "root's") << by_owner;
    EXPECT_EQ(status_of(path).st_uid, kOwner) << by_owner;
    // Root is shown the attribute and gives it to the new file; the owner is not, so its
    // save is written in place.
    EXPECT_EQ(status_of(path).st_ino != inode, !by_owner) << by_owner;
    EXPECT_EQ(listing(own), std::vector<std::string>{"T.csv"}) << by_owner;
    fs::remove(path);
  }
}

// Sets or clears a folder's append-only flag (chattr +a); false where that cannot be
// done (not root, or a file system without the flag), errno telling why.
bool set_append_only(const fs::path& folder, bool on) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  const int error = errno;
  close(fd);
  errno = error;
  return done;
}

// Regression: in an append-only folder every save succeeded in place but left its
// temporary file behind, named for a rename that was refused, which nothing could remove.
TEST_F(WriteTextFile, LeavesNothingInAnAppendOnlyFolder) {
  const fs::path folder = folder_ / "log";
  fs::create_directory(folder);
  const fs::path path = folder / "data.csv";
  write_file(path, "old\n");
  if (!set_append_only(folder, true)) {
    GTEST_SKIP() << "no append-only folders here: " << std::strerror(errno);
  }
  struct Cleared {
    fs::path folder;
    ~Cleared() { set_append_only(folder, false); }  // or the folder could not be removed
  } cleared{folder};
  for (const bool unnamed_files : {true, false}) {
    FaultyFileSystem file_system(FaultyFileSystem::Step::None, 0);
    file_system.unnamed_files = unnamed_files;
    const std::string text = unnamed_files ? "new\n" : "newer,text\n";
    EXPECT_EQ(message_of(write_text_file(path, text, true, file_system)), kWritten);
    EXPECT_EQ(read_file(path), "\xEF\xBB\xBF" + text);
    // The folder takes a new name, and keeps it.
    const fs::path made = folder / (unnamed_files ? "a.csv" : "b.csv");
    EXPECT_EQ(message_of(write_text_file(made, "made\n", false, file_system)), kWritten);
    EXPECT_EQ(read_file(made), "made\n");
  }
  EXPECT_EQ(listing(folder), (std::vector<std::string>{"a.csv", "b.csv", "data.csv"}));
}

// Hands over a first piece, then the process is killed, as a crash mid-save would be.
class KilledMidway : public TextSource {
 public:
  int produce(const std::function<int(std::string_view)>& sink) override {
    if (const int error = sink(std::string(100000, 'n'))) return error;
    raise(SIGKILL);
    return 0;
  }
};

// Regression: every save killed midway left a hidden temporary file of its size.
TEST_F(WriteTextFile, ASaveKilledMidwayLeavesNothingBehind) {
  const fs::path path = folder_ / "data.csv";
  for (const bool unnamed_files : {true, false}) {
    write_file(path, "old\n");
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      KilledMidway text;
      FaultyFileSystem file_system(FaultyFileSystem::Step::None, 0);
      file_system.unnamed_files = unnamed_files;
      [[maybe_unused]] const Result<> written = write_text_file(path, text, false, file_system);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read_file(path), "old\n");
    if (unnamed_files) {
      EXPECT_EQ(listing(folder_), std::vector<std::string>{"data.csv"});
      continue;
    }
    // Without unnamed files the leftover has a name, which the next save removes once
    // it is old enough not to be a save just starting.
    const std::vector<std::string> names = listing(folder_);
    ASSERT_EQ(names.size(), 2u);
    const timespec old_times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (folder_ / names[0]).c_str(), old_times, 0), 0);
    FaultyFileSystem file_system(FaultyFileSystem::Step::None, 0);
    file_system.unnamed_files = false;
    ASSERT_EQ(message_of(write_text_file(path, "new\n", false, file_system)), kWritten);
    EXPECT_EQ(listing(folder_), std::vector<std::string>{"data.csv"});
    EXPECT_EQ(read_file(path), "new\n");
  }
}

// The clean-up removes only what is surely a leftover of ours for this file.
TEST_F(WriteTextFile, CleansUpOnlyItsOwnLeftovers) {
  const fs::path path = folder_ / "data.csv";
  write_file(path, "old\n");
  const time_t hour_ago = time(nullptr) - 3600;
  auto make = [&](const std::string& name, bool aged) {
    write_file(folder_ / name, "left over");
    if (!aged) return;
    const timespec times[2] = {{hour_ago, 0}, {hour_ago, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, (folder_ / name).c_str(), times, 0), 0);
  };
  make(".data.csv.rowlark-AbC123", true);   // a leftover: removed
  make(".data.csv.rowlark-Young1", false);  // perhaps a save just starting
  make(".data.csv.rowlark-Locked", true);   // a save still running holds it
  make(".data.csv.AbC126", true);           // another program's temporary file
  make(".other.csv.rowlark-AbC127", true);  // a leftover of another file
  make(".data.csv.rowlark-AbC12", true);    // not our name: five letters
  make(".data.csv.rowlark-AbC1_8", true);   // not our name: "_"
  make(".data.csv.rowlark-Linked", true);   // has a second name
  fs::create_hard_link(folder_ / ".data.csv.rowlark-Linked", folder_ / "kept-link");
  fs::create_directory(folder_ / ".data.csv.rowlark-Folder");
  make("elsewhere", true);
  fs::create_symlink("elsewhere", folder_ / ".data.csv.rowlark-Symlnk");
  const int running = open((folder_ / ".data.csv.rowlark-Locked").c_str(), O_RDONLY);
  ASSERT_GE(running, 0);
  ASSERT_EQ(flock(running, LOCK_EX), 0);

  ASSERT_EQ(message_of(write_text_file(path, "new\n", false)), kWritten);
  close(running);
  EXPECT_EQ(listing(folder_),
            (std::vector<std::string>{
                ".data.csv.AbC126", ".data.csv.rowlark-AbC12", ".data.csv.rowlark-AbC1_8",
                ".data.csv.rowlark-Folder", ".data.csv.rowlark-Linked", ".data.csv.rowlark-Locked",
                ".data.csv.rowlark-Symlnk", ".data.csv.rowlark-Young1", ".other.csv.rowlark-AbC127",
                "data.csv", "elsewhere", "kept-link"}));
}

// Hands the text over in pieces, checking each time that the target still holds its
// old bytes: nothing may be rendered once the write in place has begun.
class WatchingText : public TextSource {
 public:
  WatchingText(fs::path target, std::string old_content)
      : target_(std::move(target)), old_(std::move(old_content)) {}
  int produce(const std::function<int(std::string_view)>& sink) override {
    for (int i = 0; i < 50; ++i) {
      untouched = untouched && read_file(target_) == old_;
      if (const int error = sink("row," + std::to_string(i) + "\n")) return error;
    }
    return 0;
  }
  bool untouched = true;

 private:
  fs::path target_;
  std::string old_;
};

TEST_F(WriteTextFile, WritingInPlaceRendersTheWholeTextBeforeTouchingTheFile) {
  const fs::path path = folder_ / "data.csv";
  for (const size_t old_length : {size_t{10}, size_t{5000}}) {
    const std::string old_content(old_length, 'o');
    write_file(path, old_content);
    WatchingText text(path, old_content);
    FaultyFileSystem read_only_folder(FaultyFileSystem::Step::None, 0, true);
    ASSERT_EQ(message_of(write_text_file(path, text, false, read_only_folder)), kWritten);
    EXPECT_TRUE(text.untouched) << old_length;
    EXPECT_EQ(read_file(path).substr(0, 6), "row,0\n") << old_length;
    EXPECT_EQ(read_file(path).size(), 340u) << old_length;
  }
}

}  // namespace
}  // namespace rowlark::csvfile
