#include "csvfile/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "csvfile/decode.h"

namespace rowlark::csvfile {
namespace {

// "h1,h2|r1c1,r1c2|…", with flags when set: a whole load compared at once.
std::string show(const LoadResult& result) {
  if (!result) return "error: " + file_error_text(result.error());
  const LoadedCsv& loaded = result.value();
  std::string out;
  for (size_t c = 0; c < loaded.headers.size(); ++c) out += (c ? "," : "") + loaded.headers[c];
  for (size_t r = 0; r < loaded.rows.size(); ++r) {
    out += "|";
    EXPECT_EQ(loaded.rows.cell_count(r), loaded.headers.size()) << "row " << r << " not padded";
    for (size_t c = 0; c < loaded.rows.cell_count(r); ++c) {
      out += (c ? "," : "") + std::string(loaded.rows.cell(r, c));
    }
  }
  if (loaded.had_bom) out += " [bom]";
  if (!loaded.lf_only) out += " [crlf]";
  return out;
}

// The same text split into many tiny chunks on several threads must load the same, and
// so must it with only the instructions every x86-64 has.
const ReaderOptions kTinyChunks{1, 4};
const struct Setting {
  const char* name;
  ReaderOptions options;
} kSettings[] = {
    {"whole", ReaderOptions{}},
    {"chunked", kTinyChunks},
    {"whole, baseline instructions", ReaderOptions{.baseline_instructions = true}},
    {"chunked, baseline instructions",
     ReaderOptions{.chunk_bytes = 1, .threads = 4, .baseline_instructions = true}},
};

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(LoadCsv, RecordsFieldsAndPadding) {
  const Case cases[] = {
      {"empty file", "", "|"},
      {"bom only", "\xEF\xBB\xBF", "| [bom]"},
      {"header only", "a,b,c\n", "a,b,c|,,"},
      {"ragged rows pad to the widest", "a,b\n1\n1,2,3\n", "a,b,|1,,|1,2,3"},
      {"blank lines skipped", "a\n\n1\n", "a|1"},
      {"blank lines of every kind", "a\r\n\r\n\n\r1\r\r", "a|1 [crlf]"},
      {"quoted comma quote and line break", "h\n\"x,\"\"y\nz\"\n", "h|x,\"y\nz"},
      {"text after closing quote is kept", "h,i\n\"ab\"cd,e\n", "h,i|abcd,e"},
      {"quote inside unquoted field is ordinary", "h\nab\"c\"d\n", "h|ab\"c\"d"},
      {"open quote takes the rest", "h\n\"abc\ndef", "h|abc\ndef"},
      {"last record without terminator", "a,b\n1,2", "a,b|1,2"},
      {"crlf inside quotes clears lf_only", "h\n\"a\r\nb\"\n", "h|a\r\nb [crlf]"},
      {"lone cr ends records", "a\r1\r2\r", "a|1|2"},
      {"empty fields", ",\n,,\n", ",,|,,"},
      {"quoted empty field is a record", "h\n\"\"\n", "h|"},
      {"trailing comma makes an empty field", "a,\n1,\n", "a,|1,"},
      {"spaces are kept", " a , b \n", " a , b |,"},
      {"bom then text", "\xEF\xBB\xBFid\n1\n", "id|1 [bom]"},
      {"second bom stays in the text", "\xEF\xBB\xBF\xEF\xBB\xBFid\n", "\xEF\xBB\xBFid| [bom]"},
      {"doubled quotes at field ends", "h\n\"\"\"\"\"\"\n", "h|\"\""},
      {"quote then comma then line end", "a,\"b\",\n", "a,b,|,,"},
  };
  for (const Case& c : cases) {
    for (const Setting& setting : kSettings) {
      EXPECT_EQ(show(load_csv_bytes(c.input, setting.options)), c.expected)
          << c.name << " (" << setting.name << ")";
    }
  }
}

TEST(LoadCsv, NonUtf8Encodings) {
  const Case cases[] = {
      {"windows-1252 e acute", "caf\xE9\n1\n", "caf\xC3\xA9|1"},
      {"windows-1252 euro and unmapped", "\x80\x81\n", "\xE2\x82\xAC\xC2\x81|"},
      {"utf-16le with bom",
       std::string("\xFF\xFE"
                   "a\0,\0b\0\n\0"
                   "1\0,\0"
                   "2\0",
                   16),
       "a,b|1,2"},
      {"utf-16be with bom",
       std::string("\xFE\xFF\0a\0\n\0"
                   "1",
                   8),
       "a|1"},
      {"utf-16le odd length",
       std::string("\xFF\xFE"
                   "a\0b",
                   5),
       "error: Encoding error: Could not decode as UTF-16LE"},
      {"utf-8 bom before invalid utf-8", "\xEF\xBB\xBF\xEF\xBB\xBF\xFF",
       "error: Encoding error: Could not decode as windows-1252"},
  };
  for (const Case& c : cases) {
    for (const Setting& setting : kSettings) {
      EXPECT_EQ(show(load_csv_bytes(c.input, setting.options)), c.expected)
          << c.name << " (" << setting.name << ")";
    }
  }
}

TEST(LoadCsv, EveryTruncationLoadsAlikeInChunks) {
  const std::string tricky =
      "id,\"na\"\"me\",city\r\n1,\"a,b\",\"x\ny\"z\r\n\n2,,\"\"\r3,\"q\"\"\"\"\","
      "\xC3\xA9t\xC3\xA9\n"
      "\"open\n,\"\n4,ab\"c,\"\r\n\"\n";
  for (size_t length = 0; length <= tricky.size(); ++length) {
    std::string prefix = tricky.substr(0, length);
    const std::string whole = show(load_csv_bytes(prefix));
    for (const Setting& setting : kSettings) {
      EXPECT_EQ(show(load_csv_bytes(prefix, setting.options)), whole)
          << "prefix of " << length << " bytes (" << setting.name << ")";
    }
  }
}

TEST(LoadCsv, Utf8IsToldApartAlikeAtEverySeamAndBlock) {
  // Texts of whole characters of every length with, now and then, a broken one: the
  // chunked and vector checks must take a text for UTF-8 exactly when the byte-by-byte
  // check does (otherwise it loads as windows-1252). Lengths up to 300 bytes put every
  // kind of sequence across 4-byte chunk seams and 32- and 64-byte blocks.
  const char* const whole[] = {"a",
                               ",",
                               "\n",
                               "\xC3\xA9",
                               "\xE2\x82\xAC",
                               "\xF0\x9F\x98\x80",
                               "\xED\x9F\xBF",
                               "\xF4\x8F\xBF\xBF",
                               "\xEF\xBB\xBF"};
  const char* const broken[] = {"\xC3",
                                "\xE2\x82",
                                "\xF0\x9F\x98",
                                "\x80",
                                "\xBF\xBF",
                                "\xC0\xAF",
                                "\xC1\xBF",
                                "\xE0\x9F\xBF",
                                "\xED\xA0\x80",
                                "\xF0\x8F\xBF\xBF",
                                "\xF4\x90\x80\x80",
                                "\xF5\x80\x80\x80",
                                "\xF8",
                                "\xFF",
                                "\xC3\xA9\xA9",
                                "\xE2\x82\xAC\xAC"};
  // Which ways each text is loaded: whole texts (the vector check) and tiny chunks
  // (the seams; on one thread, as threads change nothing here and cost time); the
  // byte-by-byte check of a whole text is the yardstick.
  const Setting one_thread[] = {
      {"chunked", ReaderOptions{.chunk_bytes = 1, .threads = 1}},
      {"chunked, baseline instructions",
       ReaderOptions{.chunk_bytes = 1, .threads = 1, .baseline_instructions = true}}};
  const std::vector<const Setting*> whole_texts = {&kSettings[0], &kSettings[2]};
  const std::vector<const Setting*> chunked = {&one_thread[0], &one_thread[1]};
  const std::vector<const Setting*> every_way = {&kSettings[0], &kSettings[2], &one_thread[0],
                                                 &one_thread[1]};
  std::vector<std::pair<std::string, const std::vector<const Setting*>*>> texts;
  for (const auto& fragments :
       {std::span<const char* const>(whole), std::span<const char* const>(broken)}) {
    for (const char* fragment : fragments) {
      // At every place around the first two 32- and 64-byte blocks, amid ASCII, checked
      // on its own and (after a first record of a quoted field) along with the scan.
      for (size_t at = 0; at < 70; ++at) {
        const std::string amid = std::string(at, 'a') + fragment + std::string(40, 'b');
        texts.emplace_back(amid, &whole_texts);
        texts.emplace_back("h\n\"q\"\n" + amid, &whole_texts);
      }
      // At every place across a seam of 4-byte chunks, and at the end of the text.
      for (size_t at = 0; at < 8; ++at) {
        texts.emplace_back(std::string(at, 'a') + fragment + "bbbbbbbb", &chunked);
        texts.emplace_back(std::string(at, 'a') + fragment, &chunked);
      }
    }
  }
  std::mt19937 random(7);
  for (int i = 0; i < 600; ++i) {
    std::string text;
    const size_t length = random() % 300;
    while (text.size() < length) {
      text += random() % 100 == 0 ? broken[random() % std::size(broken)]
                                  : whole[random() % std::size(whole)];
    }
    texts.emplace_back(text, &every_way);
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto& [text, settings] = texts[i];
    const std::string expected = show(load_csv_bytes(text, kSettings[2].options));
    const bool utf8 = is_valid_utf8(text);
    for (const Setting* setting : *settings) {
      ASSERT_EQ(show(load_csv_bytes(text, setting->options)), expected)
          << "text " << i << (utf8 ? " (UTF-8)" : " (not UTF-8)") << ", " << setting->name;
    }
  }
}

TEST(LoadCsv, LargeQuotedFieldsAcrossManyChunks) {
  // Quoted line breaks every few bytes: a naive split at line ends would cut records.
  std::string text = "a,b\n";
  std::string expected = "a,b";
  for (int i = 0; i < 3000; ++i) {
    const std::string number = std::to_string(i);
    text.append(number).append(",\"line ").append(number).append("\n\"\"next\"\",\"\n");
    expected.append("|").append(number).append(",line ").append(number).append("\n\"next\",");
  }
  EXPECT_EQ(show(load_csv_bytes(text, ReaderOptions{64, 8})), expected);
  EXPECT_EQ(
      show(load_csv_bytes(
          text, ReaderOptions{.chunk_bytes = 64, .threads = 8, .baseline_instructions = true})),
      expected);
  EXPECT_EQ(show(load_csv_bytes(text)), expected);
}

TEST(LoadCsv, TheOnlyCrLfIsFoundWhereverItFalls) {
  // One CR LF pair after a quote inside an unquoted field, at every place relative to
  // the 64-byte blocks that a whole text is scanned in once its first record is past.
  for (size_t k = 0; k < 140; ++k) {
    const std::string text = "h\n\"q\"\n" + std::string(k, 'w') + "a\"b\r\nz\n";
    const std::string expected = "h|q|" + std::string(k, 'w') + "a\"b|z [crlf]";
    for (const Setting& setting : {kSettings[0], kSettings[2]}) {
      EXPECT_EQ(show(load_csv_bytes(text, setting.options)), expected)
          << k << " bytes before it (" << setting.name << ")";
    }
  }
}

TEST(LoadCsv, LongChunksWithoutQuotesOrInsideAnOpenOne) {
  // Chunks longer than a few kilobytes that begin where no quote follows (a file
  // without any, or the inside of a quoted field left open) are followed from each
  // starting state by block scans; tiny chunks never are, so they are the yardstick.
  std::string plain = "id,name\r\n";
  for (int i = 0; i < 4000; ++i) {
    plain += std::to_string(i) + (i % 7 ? ",n\xC3\xA9" : "") + (i % 3 ? "\n" : "\r\n");
  }
  std::string open_field = "h\n\"" + std::string(20000, 'x') + "\r\n" + std::string(9000, 'y');
  std::string lone_cr = "a\r" + std::string(9000, 'b') + "\r" + std::string(9000, 'c');
  for (const std::string* text : {&plain, &open_field, &lone_cr}) {
    const std::string expected = show(load_csv_bytes(*text, kTinyChunks));
    for (const bool baseline : {false, true}) {
      ReaderOptions long_chunks{
          .chunk_bytes = 8192, .threads = 4, .baseline_instructions = baseline};
      EXPECT_EQ(show(load_csv_bytes(*text, long_chunks)), expected)
          << text->substr(0, 20) << (baseline ? " (baseline instructions)" : "");
    }
  }
  EXPECT_EQ(show(load_csv_bytes(open_field)).substr(2 + 20000),
            "\r\n" + std::string(9000, 'y') + " [crlf]");
}

TEST(LoadCsv, RecordsOfEveryLengthKeepTheirCells) {
  // A row keeps its cell ends in one, two or four bytes each, by its length: rows whose
  // last cell ends on either side of each step, padded or not, read back whole.
  // (The first row's last cell ends at length + 3, the second's at length.)
  for (const size_t length : {1, 252, 253, 255, 256, 65532, 65533, 65535, 65536}) {
    const std::string last(length, 'x');
    const std::string text = "h1,h2,h3\na," + last + ",\n" + last + "\n";
    const std::string expected = "h1,h2,h3|a," + last + ",|" + last + ",,";
    for (const Setting& setting : kSettings) {
      EXPECT_EQ(show(load_csv_bytes(text, setting.options)), expected)
          << "length " << length << " (" << setting.name << ")";
    }
  }
}

TEST(LoadCsv, ATableWiderThanTheColumnLimitIsRefused) {
  // The limit counts the widest record, the header or any other, in whole or in chunks.
  for (const ReaderOptions& base : {ReaderOptions{}, kTinyChunks}) {
    ReaderOptions limited = base;
    limited.max_columns = 3;
    EXPECT_EQ(show(load_csv_bytes("a,b,c\n1,2,3\n", limited)), "a,b,c|1,2,3");
    EXPECT_EQ(show(load_csv_bytes("a,b,c,d\n1\n", limited)),
              "error: This file has 4 columns; Rowlark opens files of up to 3 columns.");
    EXPECT_EQ(show(load_csv_bytes("a\n1\n2,\"x,y\",3,4,5\n", limited)),
              "error: This file has 5 columns; Rowlark opens files of up to 3 columns.");
  }
  ReaderOptions limited;
  limited.max_columns = 999'999;
  EXPECT_EQ(
      show(load_csv_bytes(std::string(1'234'566, ','), limited)),
      "error: This file has 1,234,567 columns; Rowlark opens files of up to 999,999 columns.");
}

TEST(LoadCsv, PaddingBeyondMemoryFailsInsteadOfEndingTheProcess) {
  // One record of 20,000 commas among 20,000 short ones asks for about 1.6 GB of
  // padding from a 60 kB file; under a 64 MiB limit that is refused as out of memory.
  std::string text(20000, ',');
  text += "\n";
  for (int i = 0; i < 20000; ++i) text += "a\n";
  ReaderOptions limited;
  limited.memory_limit_bytes = size_t{64} << 20;
  EXPECT_EQ(show(load_csv_bytes(text, limited)), "error: IO error: Cannot allocate memory");
  limited.threads = 4;
  limited.chunk_bytes = 1;
  EXPECT_EQ(show(load_csv_bytes(text, limited)), "error: IO error: Cannot allocate memory");
  // The same shape at a size that fits still loads, padded.
  EXPECT_EQ(show(load_csv_bytes(",,\na\nb\n", limited)), ",,|a,,|b,,");
  // Headers too many for the memory are refused as well, with no row short of them.
  const std::string wide_header(size_t{2} << 20, ',');  // 80 MB of header texts
  EXPECT_EQ(show(load_csv_bytes(wide_header, limited)), "error: IO error: Cannot allocate memory");
}

TEST(LoadCsvFile, AFileLargerThanMemoryFailsInsteadOfEndingTheProcess) {
  std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
  int mode = -1;
  overcommit >> mode;
  if (mode == 1) GTEST_SKIP() << "the system grants any allocation, so it cannot fail";
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  ASSERT_GT(pages, 0);
  // A sparse file four times the machine's memory: no disk space is used.
  const off_t size = static_cast<off_t>(pages) * page_size * 4;
  std::string path = ::testing::TempDir() + "reader_test_huge.csv";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const bool sized = ftruncate(fd, size) == 0;
  ::close(fd);
  if (!sized) {
    std::remove(path.c_str());
    GTEST_SKIP() << "the file system takes no file of " << size << " bytes";
  }
  auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  const auto before = open_descriptors();
  EXPECT_EQ(show(load_csv_file(path)), "error: IO error: Cannot allocate memory");
  EXPECT_EQ(open_descriptors(), before) << "the file was left open";
  std::remove(path.c_str());
}

TEST(LoadCsvFile, ReadsFilesAndReportsIoErrors) {
  std::string path = ::testing::TempDir() + "reader_test.csv";
  {
    std::ofstream out(path, std::ios::binary);
    out << "a,b\r\n1,2\r\n";
  }
  EXPECT_EQ(show(load_csv_file(path)), "a,b|1,2 [crlf]");
  std::remove(path.c_str());
  EXPECT_EQ(show(load_csv_file(path)), "error: IO error: No such file or directory");
  EXPECT_EQ(show(load_csv_file(::testing::TempDir())), "error: IO error: Is a directory");
  // A device is refused before anything is read (/dev/zero would never end).
  EXPECT_EQ(show(load_csv_file("/dev/null")), "error: IO error: Not a regular file");
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Sets the file's time of last change `nanoseconds` after `base`.
void set_modified(const std::string& path, const timespec& base, long nanoseconds) {
  timespec times[2] = {base, base};
  times[1].tv_nsec += nanoseconds;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

timespec modified_time(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mtim;
}

TEST(LoadCsvFile, AFileThatChangesWhileReadIsReadAgainOrRefused) {
  const std::string path = ::testing::TempDir() + "reader_test_changing.csv";
  const std::string other = ::testing::TempDir() + "reader_test_changing.new";
  const std::string original = "id\n1\n2\n3\n";
  std::string grown;
  // Each change is made once, after the first reading; "every time" after each.
  const struct {
    const char* name;
    std::function<void()> change;
    bool every_time;
    std::string expected;
  } cases[] = {
      {"cut short", [&] { ASSERT_EQ(truncate(path.c_str(), 5), 0); }, false, "id|1"},
      {"grown", [&] { write_file(path, original + "4\n"); }, false, "id|1|2|3|4"},
      {"same size, time of change a nanosecond later",
       [&] {
         const timespec before = modified_time(path);
         write_file(path, "id\n7\n8\n9\n");
         set_modified(path, before, 1);
       },
       false, "id|7|8|9"},
      {"replaced by another file",
       [&] {
         const timespec before = modified_time(path);
         write_file(other, "id\n5\n6\n7\n");
         set_modified(other, before, 0);  // only the file's identity tells it apart
         ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
       },
       false, "id|5|6|7"},
      {"changed at every reading", [&] { write_file(path, original + (grown += "x") + "\n"); },
       true, "error: IO error: The file changed while it was read"},
  };
  for (const auto& c : cases) {
    write_file(path, original);
    std::vector<int> attempts;
    ReaderOptions options;
    options.after_read = [&](int attempt) {
      attempts.push_back(attempt);
      if (attempt == 0 || c.every_time) c.change();
    };
    EXPECT_EQ(show(load_csv_file(path, options)), c.expected) << c.name;
    EXPECT_EQ(attempts, (std::vector<int>{0, 1})) << c.name;
  }
  write_file(path, original);
  std::vector<int> attempts;
  ReaderOptions unchanged;
  unchanged.after_read = [&](int attempt) { attempts.push_back(attempt); };
  EXPECT_EQ(show(load_csv_file(path, unchanged)), "id|1|2|3");
  EXPECT_EQ(attempts, std::vector<int>{0}) << "an unchanged file is read once";
  std::remove(path.c_str());
}

}  // namespace
}  // namespace rowlark::csvfile
