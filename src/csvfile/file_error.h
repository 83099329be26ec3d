#pragma once
// Load and save failures of table files, and the messages the page shows for them.

#include <string>

namespace rowlark::csvfile {

struct FileError {
  enum class Kind { Io, Csv, Encoding };
  Kind kind;
  // Io: the system's description; Csv: the CSV error's description; Encoding: the text.
  std::string detail;

  static FileError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
  static FileError encoding(std::string detail) { return {Kind::Encoding, std::move(detail)}; }
};

// The Io detail for a path that names a pipe, a device or a socket.
inline constexpr const char* kNotARegularFile = "Not a regular file";

// "IO error: …", "CSV parse error: …" or "Encoding error: …".
std::string file_error_text(const FileError& error);

// The system's description of an errno value (strerror without the locale).
std::string system_error_description(int errno_value);

}  // namespace rowlark::csvfile
