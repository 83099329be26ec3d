/*
 * Turns load failures into the text the page shows. Errno values get the system's English
 * description, and too-wide tables get a message whose counts have thousands grouped.
 * file_error_text puts a prefix on each kind except TooWide, whose detail is already the whole
 * message.
 */
#include "csvfile/file_error.h"

#include <cstring>

namespace rowlark::csvfile {

FileError FileError::system(int errno_value) { return io(system_error_description(errno_value)); }

namespace {

// 25000000 as "25,000,000".
std::string grouped(size_t value) {
  std::string digits = std::to_string(value);
  // Commas are inserted from the right, so earlier positions stay valid: "25000000" gets one at 5,
  // then at 2, giving "25,000,000".
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace

FileError FileError::too_wide(size_t columns, size_t limit) {
  return {Kind::TooWide, "This file has " + grouped(columns) +
                             " columns; Rowlark opens files of up to " + grouped(limit) +
                             " columns."};
}

std::string file_error_text(const FileError& error) {
  switch (error.kind) {
    case FileError::Kind::Io:
      return "IO error: " + error.detail;
    case FileError::Kind::Csv:
      return "CSV parse error: " + error.detail;
    case FileError::Kind::Encoding:
      return "Encoding error: " + error.detail;
    case FileError::Kind::TooWide:
      return error.detail;
  }
  // Reached only by a kind value outside the four enumerators.
  return error.detail;
}

std::string system_error_description(int errno_value) {
  // strerrordesc_np ignores the locale, so the page always gets the same English text.
  if (const char* description = strerrordesc_np(errno_value)) return description;
  // strerrordesc_np gives null for an unknown value.
  return "Unknown error " + std::to_string(errno_value);
}

}  // namespace rowlark::csvfile
