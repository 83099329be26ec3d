#pragma once
// Load and save failures of table files, the messages the page shows for them, and the
// one shape in which each call of this module that can fail returns.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace rowlark::csvfile {

struct FileError {
  enum class Kind { Io, Csv, Encoding, TooWide };
  Kind kind;
  // Io: the system's description; Csv: the CSV error's description; Encoding: the text;
  // TooWide: the whole message.
  std::string detail;

  static FileError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
  // Io with the system's description of an errno value.
  static FileError system(int errno_value);
  static FileError csv(std::string detail) { return {Kind::Csv, std::move(detail)}; }
  static FileError encoding(std::string detail) { return {Kind::Encoding, std::move(detail)}; }
  // A table of `columns` columns where at most `limit` are opened: "This file has
  // 25,000,000 columns; Rowlark opens files of up to 100,000 columns."
  static FileError too_wide(size_t columns, size_t limit);
};

// The Io detail for a path that names a pipe, a device or a socket.
inline constexpr const char* kNotARegularFile = "Not a regular file";

// "IO error: …", "CSV parse error: …", "Encoding error: …" or the too-wide message.
std::string file_error_text(const FileError& error);

// The system's description of an errno value (strerror without the locale).
std::string system_error_description(int errno_value);

// A call's value, or the FileError that kept it from one. `Result<>` has no value: it
// tells only whether the call was done.
template <typename T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(FileError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // The value; only when ok().
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // The failure; only when not ok().
  const FileError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, FileError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(FileError error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const FileError& error() const { return *error_; }

 private:
  std::optional<FileError> error_;
};

}  // namespace rowlark::csvfile
