/*
 * Implements the helpers every command shares: argument readers that throw CallRefused with a text
 * naming the command and key, lookups of the managed cache and the dialog plugin, and JSON written
 * straight as text. Table content is written in two passes. The first pass sums the exact byte
 * length of the headers, the row count and the first rows within the content bounds, using
 * json_string_length and carried_text. It then reserves that length once and writes the text.
 * CutCells collects the cells that carried_text shortened, but only when bounds were given. Reply
 * builds one object member by member, `first_` choosing the separators, until done moves the text
 * out.
 */
#include "commands/command_support.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace rowlark::commands {

Outcome Outcome::error(const csvfile::FileError& error) {
  return Outcome::error(csvfile::file_error_text(error));
}

// The outcome reads as ok with an empty payload; only the set `then` marks the command as
// unfinished.
Outcome Outcome::later(std::function<Outcome()> rest) {
  Outcome outcome{true, ""};
  outcome.then = std::move(rest);
  return outcome;
}

// Arguments that are not a JSON object find no key, so every key reads as missing.
const Json* Arguments::find(const char* key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

// A value shown longer than 60 characters is cut to 57 plus "...", so the message stays 60
// characters long. This always throws; it never returns.
void Arguments::refuse(const char* key, const char* expected, const Json* got) const {
  std::string text = "invalid arguments for command " + std::string(command_) + ": ";
  if (!got) {
    text += "missing required key \"" + std::string(key) + "\"";
  } else {
    std::string shown = json::to_text(*got);
    if (shown.size() > 60) shown = shown.substr(0, 57) + "...";
    text += "key \"" + std::string(key) + "\" must be " + expected + ", got " + shown;
  }
  throw CallRefused{std::move(text)};
}

namespace {
// Only integers written as integers: nlohmann keeps 3.0 and 1e2 as floating point.
std::optional<uint64_t> as_index(const Json& value) {
  // Unsigned JSON numbers cover every non-negative integer parsed from text.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // Parsed text keeps signed numbers only when negative (and -0); values built in code
  // may be signed but non-negative.
  if (value.is_number_integer() && value.get<int64_t>() >= 0) {
    return static_cast<uint64_t>(value.get<int64_t>());
  }
  return std::nullopt;
}
constexpr const char* kIndexKind = "a non-negative integer";
}  // namespace

// refuse is [[noreturn]], so the end of the function without a return is never reached.
uint64_t Arguments::index(const char* key) const {
  const Json* value = find(key);
  if (!value) refuse(key, kIndexKind, nullptr);
  if (auto result = as_index(*value)) return *result;
  refuse(key, kIndexKind, value);
}

std::string Arguments::text(const char* key) const {
  const Json* value = find(key);
  if (!value) refuse(key, "a string", nullptr);
  if (!value->is_string()) refuse(key, "a string", value);
  return value->get<std::string>();
}

bool Arguments::flag(const char* key) const {
  const Json* value = find(key);
  if (!value) refuse(key, "a boolean", nullptr);
  if (!value->is_boolean()) refuse(key, "a boolean", value);
  return value->get<bool>();
}

// An absent key and null both give none, but a present value of any other kind refuses the call.
std::optional<uint64_t> Arguments::optional_index(const char* key) const {
  const Json* value = find(key);
  if (!value || value->is_null()) return std::nullopt;
  if (auto result = as_index(*value)) return *result;
  refuse(key, "null or a non-negative integer", value);
}

std::optional<bool> Arguments::optional_flag(const char* key) const {
  const Json* value = find(key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_boolean()) refuse(key, "null or a boolean", value);
  return value->get<bool>();
}

// A missing or non-string key refuses the call through text(). A string is compared exactly and
// case-sensitively, and one matching no spelling gives none.
std::optional<model::FilterOp> Arguments::filter_op(const char* key) const {
  static constexpr std::pair<std::string_view, model::FilterOp> kOperators[] = {
      {"contains", model::FilterOp::Contains},
      {"equals", model::FilterOp::Equals},
      {"starts_with", model::FilterOp::StartsWith},
      {"ends_with", model::FilterOp::EndsWith},
      {"empty", model::FilterOp::Empty},
      {"not_empty", model::FilterOp::NotEmpty},
  };
  const std::string name = text(key);
  for (const auto& [spelling, op] : kOperators) {
    if (name == spelling) return op;
  }
  return std::nullopt;
}

// Throws rather than returning, so callers always get a usable cache reference.
model::CsvCache& cache_state(std::string_view command, CommandContext& context) {
  if (!context.cache) {
    throw CallRefused{"state not managed for field \"cache\" of command " + std::string(command)};
  }
  return *context.cache;
}

Dialogs& dialog_service(std::string_view command, CommandContext& context) {
  if (!context.dialogs) {
    throw CallRefused{"the dialog plugin is not available for command " + std::string(command)};
  }
  return *context.dialogs;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(text.substr(plain));
  out.push_back('"');
}

size_t json_string_length(std::string_view text) {
  size_t length = text.size() + 2;
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    const bool short_escape =
        c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f';
    length += short_escape ? 1 : 5;
  }
  return length;
}

// Default bounds carry every column uncut and `given` is false, so `none` records nothing.
void append_row_json(std::string& out, const rows::RowStore& rows, size_t row) {
  const ContentBounds whole;
  CutCells none(whole);
  append_row_json(out, rows, row, whole, 0, none);
}

// `given` is true when any of the three keys is present and not null, even colStart 0.
ContentBounds read_content_bounds(const Arguments& arguments) {
  ContentBounds bounds;
  bounds.cell_limit = arguments.optional_index("cellLimit");
  const std::optional<uint64_t> col_start = arguments.optional_index("colStart");
  bounds.col_count = arguments.optional_index("colCount");
  bounds.col_start = col_start.value_or(0);
  bounds.given = bounds.cell_limit || col_start || bounds.col_count;
  return bounds;
}

// For example, count 10, col_start 8 and col_count 5 give first 8, left 2 and taken 2, so the span
// is [8,10). A col_start past the end gives the empty span [count,count).
ColumnSpan carried_columns(size_t count, const ContentBounds& bounds) {
  const size_t first = static_cast<size_t>(std::min<uint64_t>(bounds.col_start, count));
  const size_t left = count - first;
  const size_t taken =
      bounds.col_count ? static_cast<size_t>(std::min<uint64_t>(*bounds.col_count, left)) : left;
  return {first, first + taken};
}

// A text with no more bytes than the limit cannot have more characters than the limit, so it is
// returned without scanning. For example, limit 2 and "héllo" stop at the first l with two
// characters counted, giving the 3 bytes "hé". Limit 0 on a non-empty text gives an empty view
// with cut set.
std::string_view carried_text(std::string_view text, const ContentBounds& bounds, bool& cut) {
  cut = false;
  if (!bounds.cell_limit || text.size() <= *bounds.cell_limit) return text;
  // Counts character starts (bytes that are not UTF-8 continuation bytes) up to the limit:
  // a huge cell costs only the prefix it keeps.
  uint64_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == *bounds.cell_limit) {
      cut = true;
      return text.substr(0, i);
    }
    ++characters;
  }
  // Reached when the text has more bytes than the limit but no more characters; the whole text is
  // carried and cut stays false.
  return text;
}

// Does nothing unless bounds were given. Pairs are joined by commas, and the brackets around the
// list are added by append_member.
void CutCells::add(size_t row, size_t col) {
  if (!listed_) return;
  if (!pairs_.empty()) pairs_.push_back(',');
  pairs_ += '[' + std::to_string(row) + ',' + std::to_string(col) + ']';
}

void CutCells::append_member(std::string& out) const {
  if (!listed_) return;
  out += ",\"cut_cells\":[";
  out += pairs_;
  out.push_back(']');
}

// Cut cells are recorded with the reply's row index and the table's column index, not the stored
// row.
void append_row_json(std::string& out, const rows::RowStore& rows, size_t row,
                     const ContentBounds& bounds, size_t reply_row, CutCells& cuts) {
  out.push_back('[');
  const ColumnSpan span = carried_columns(rows.cell_count(row), bounds);
  for (size_t c = span.first; c < span.end; ++c) {
    if (c > span.first) out.push_back(',');
    bool cut = false;
    append_json_string(out, carried_text(rows.cell(row, c), bounds, cut));
    if (cut) cuts.add(reply_row, c);
  }
  out.push_back(']');
}

namespace {

constexpr std::string_view kHeadersKey = "\"headers\":";
constexpr std::string_view kTotalRowsKey = "\"total_rows\":";
// Holds its own leading comma, since it always follows the total.
constexpr std::string_view kInitialRowsKey = ",\"initial_rows\":";
// Room for what still goes around these members without growing the text again (the
// record's closing flags and brace, the envelope that carries a reply to the page):
// growing a large reply would hold it twice for a moment.
constexpr size_t kRoomAfter = 64;

// Bytes of a JSON array of texts: brackets, commas and the strings.
template <typename Texts>
size_t json_array_length(size_t count, Texts&& text_at) {
  // Two brackets plus one comma between each pair of items; an empty array is 2 bytes.
  size_t length = 2 + (count ? count - 1 : 0);
  for (size_t i = 0; i < count; ++i) length += json_string_length(text_at(i));
  return length;
}

size_t headers_length(const std::vector<std::string>& headers) {
  return kHeadersKey.size() + json_array_length(headers.size(), [&](size_t i) -> std::string_view {
           return headers[i];
         });
}

// The measuring pass must produce exactly the bytes the writing pass does, so both call
// carried_text on the same cells and bounds. The headers add their member length plus one comma.
// The cut_cells member is not included in this count.
void write_table_content(std::string& out, const std::vector<std::string>* headers,
                         const rows::RowStore& rows, const ContentBounds& bounds) {
  const size_t count = std::min(kInitialRows, rows.size());
  const std::string total = std::to_string(rows.size());
  size_t length =
      kTotalRowsKey.size() + total.size() + kInitialRowsKey.size() + 2 + (count ? count - 1 : 0);
  if (headers) length += headers_length(*headers) + 1;
  for (size_t r = 0; r < count; ++r) {
    const ColumnSpan span = carried_columns(rows.cell_count(r), bounds);
    length += json_array_length(span.end - span.first, [&](size_t c) {
      bool cut = false;
      return carried_text(rows.cell(r, span.first + c), bounds, cut);
    });
  }
  // Reserves once, so writing the rows does not reallocate a large reply.
  out.reserve(out.size() + length + kRoomAfter);
  if (headers) {
    serialize_headers_field(out, *headers);
    out.push_back(',');
  }
  out.append(kTotalRowsKey);
  out.append(total);
  out.append(kInitialRowsKey);
  out.push_back('[');
  CutCells cuts(bounds);
  // The first rows are stored rows 0..count-1, so each row's reply index equals its stored index.
  for (size_t r = 0; r < count; ++r) {
    if (r) out.push_back(',');
    append_row_json(out, rows, r, bounds, r, cuts);
  }
  out.push_back(']');
  cuts.append_member(out);
}

}  // namespace

void serialize_headers_field(std::string& out, const std::vector<std::string>& headers) {
  out.append(kHeadersKey);
  out.push_back('[');
  for (size_t i = 0; i < headers.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, headers[i]);
  }
  out.push_back(']');
}

void append_table_content(std::string& out, const rows::RowStore& rows,
                          const ContentBounds& bounds) {
  write_table_content(out, nullptr, rows, bounds);
}

void append_table_content(std::string& out, const std::vector<std::string>& headers,
                          const rows::RowStore& rows, const ContentBounds& bounds) {
  write_table_content(out, &headers, rows, bounds);
}

// The flags come from whether the undo and redo stacks are empty, not from any count.
HistoryState history_state(const model::CsvDocument& document) {
  return {!document.undo_stack.empty(), !document.redo_stack.empty()};
}

Reply& Reply::reserve(size_t bytes) {
  out_.reserve(out_.size() + bytes);
  return *this;
}

// Puts a comma before every member except the first.
void Reply::separate() {
  if (!first_) out_.push_back(',');
  first_ = false;
}

void Reply::key_(std::string_view key) {
  separate();
  append_json_string(out_, key);
  out_.push_back(':');
}

// 24 bytes hold the 20 digits of the largest uint64_t, so to_chars cannot fail here.
Reply& Reply::number(std::string_view key, uint64_t value) {
  key_(key);
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, written.ptr);
  return *this;
}

Reply& Reply::flag(std::string_view key, bool value) {
  key_(key);
  out_ += value ? "true" : "false";
  return *this;
}

Reply& Reply::text(std::string_view key, std::string_view value) {
  key_(key);
  append_json_string(out_, value);
  return *this;
}

Reply& Reply::headers(const std::vector<std::string>& headers) {
  separate();
  serialize_headers_field(out_, headers);
  return *this;
}

Reply& Reply::table_content(const rows::RowStore& rows, const ContentBounds& bounds) {
  separate();
  append_table_content(out_, rows, bounds);
  return *this;
}

Reply& Reply::table_content(const std::vector<std::string>& headers, const rows::RowStore& rows,
                            const ContentBounds& bounds) {
  separate();
  append_table_content(out_, headers, rows, bounds);
  return *this;
}

// append_member writes its own leading comma, so this does not go through separate and leaves
// `first_` unchanged. It writes nothing when the bounds were not given.
Reply& Reply::cut_cells(const CutCells& cuts) {
  cuts.append_member(out_);
  return *this;
}

Reply& Reply::history(const HistoryState& state) {
  flag("can_undo", state.can_undo);
  return flag("can_redo", state.can_redo);
}

// The text is moved out, so the Reply holds nothing afterwards and should not be used again.
std::string Reply::done() {
  out_.push_back('}');
  return std::move(out_);
}

// Any NUL byte, at any position, counts.
bool path_holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace rowlark::commands
