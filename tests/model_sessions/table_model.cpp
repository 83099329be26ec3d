/*
 * Plays the model side of a session: it keeps the open table in memory and builds, for each
 * command name, the JSON reply the command handler is expected to give, with `{"ok": ...}` on
 * success and `{"error": ...}` otherwise. Files are read with read_model_file into headers plus
 * rows held by shared pointers, and written back with model_file_bytes. The document records undo
 * snapshots, filters and a cached view of the rows the filters pass. Saves and exports land in
 * `written_`, and are not written to disk. Dialog answers must be queued with queue_dialog before
 * the command that asks for them, and know_file lets an open skip reading the disk.
 */
#include "model_sessions/table_model.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>

namespace rowlark::model_sessions {
namespace {

// Every successful reply has this shape: one object whose only key "ok" holds the value.
Json ok(Json value) {
  Json reply = Json::object();
  reply["ok"] = std::move(value);
  return reply;
}

// Every failed reply has this shape: one object whose only key "error" holds the message.
Json error(const std::string& text) {
  Json reply = Json::object();
  reply["error"] = text;
  return reply;
}

// ---- Texts: ASCII folding, character boundaries, Unicode lower case and white space.

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares byte by byte, folding only ASCII letters. Bytes at or above 0x80 must match exactly,
// and the lengths must be equal, so a non-ASCII letter never matches its other case.
bool same_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (folded(a[i]) != folded(b[i])) return false;
  }
  return true;
}

// True at either end of the text or where the byte is not a UTF-8 continuation byte (10xxxxxx),
// that is, where a character starts.
bool on_boundary(std::string_view text, size_t i) {
  return i == 0 || i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

// Both ends must fall on character boundaries. Without this, a needle that begins or ends with
// continuation bytes could match inside a multibyte character.
bool folded_match_at(std::string_view text, std::string_view needle, size_t i) {
  if (i + needle.size() > text.size()) return false;
  return same_folded(text.substr(i, needle.size()), needle) && on_boundary(text, i) &&
         on_boundary(text, i + needle.size());
}

// An empty needle matches nothing. Case-sensitive search is a plain byte search with no boundary
// checks. When the needle is longer than the text, `last` is 0 and the single try fails on
// folded_match_at's length check.
bool holds(std::string_view text, std::string_view needle, bool case_sensitive) {
  if (needle.empty()) return false;
  if (case_sensitive) return text.find(needle) != std::string_view::npos;
  const size_t last = needle.size() > text.size() ? 0 : text.size() - needle.size();
  for (size_t i = 0; i <= last; ++i) {
    if (folded_match_at(text, needle, i)) return true;
  }
  return false;
}

// Replaces left to right without overlaps and resumes after each hit. For example, "aaa" with find
// "aa" and replacement "b" gives "ba". Returns nullopt when nothing matched, so callers can tell
// an unchanged cell from one whose replacement equals its old text.
std::optional<std::string> replaced(std::string_view text, std::string_view find,
                                    std::string_view replacement, bool case_sensitive) {
  if (find.empty()) return std::nullopt;
  std::string out;
  bool found = false;
  size_t last = 0;
  size_t i = 0;
  while (i + find.size() <= text.size()) {
    const bool hit =
        case_sensitive ? text.substr(i, find.size()) == find : folded_match_at(text, find, i);
    if (hit) {
      out.append(text.substr(last, i - last));
      out.append(replacement);
      i += find.size();
      last = i;
      found = true;
    } else {
      ++i;
    }
  }
  if (!found) return std::nullopt;
  out.append(text.substr(last));
  return out;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

// ASCII text takes the byte-wise path. Other text goes through ICU's root-locale full lower-case
// mapping, which can change the byte length.
std::string lower(const std::string& text) {
  if (is_ascii(text)) {  // the same as Unicode's mapping, without the conversions
    std::string out = text;
    for (char& c : out) c = folded(c);
    return out;
  }
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// Tests the character that starts at `i` (forward) or ends just before `i` (backward). On a match
// it moves `i` past that character; otherwise `i` is left as it was. ASCII white space is space
// and TAB through CR. Other characters are decoded with U8_NEXT or U8_PREV, where a negative code
// point means an ill-formed sequence, and then checked for Unicode's White_Space property. Forward
// needs i < size and backward needs i > 0.
bool is_white_space(std::string_view text, size_t& i, bool forward) {
  const char byte = forward ? text[i] : text[i - 1];
  if ((byte & 0x80) == 0) {
    if (byte != ' ' && (byte < '\t' || byte > '\r')) return false;
    i += forward ? 1 : -1;
    return true;
  }
  UChar32 c = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  auto at = static_cast<int32_t>(i);
  if (forward) {
    U8_NEXT(bytes, at, length, c);
  } else {
    U8_PREV(bytes, 0, at, c);
  }
  if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return false;
  i = static_cast<size_t>(at);
  return true;
}

// Both loops have empty bodies because is_white_space advances the index itself. The back loop
// stops at `begin`, so text made only of white space trims to empty.
std::string_view trimmed(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size() && is_white_space(text, begin, true)) {
  }
  size_t end = text.size();
  while (end > begin && is_white_space(text, end, false)) {
  }
  return text.substr(begin, end - begin);
}

// ---- Numbers.

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with at most one point and at least one digit, then an optional exponent, from
// `i` to the end.
bool decimal_from(std::string_view s, size_t i) {
  // Examples: "1.5e+3", "1." and ".5" pass. "." fails because it has no digit, "1e" fails because
  // the exponent has no digits, and "1.2.3" fails because it has two points.
  size_t digits = 0;
  bool point = false;
  for (; i < s.size() && (is_digit(s[i]) || s[i] == '.'); ++i) {
    if (s[i] == '.') {
      if (point) return false;
      point = true;
    } else {
      ++digits;
    }
  }
  if (digits == 0) return false;
  if (i == s.size()) return true;
  if (s[i] != 'e' && s[i] != 'E') return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return false;
  }
  return true;
}

// The bool becomes 0 or 1, and callers use it as the offset of the first character after an
// optional sign.
size_t after_sign(std::string_view s) { return !s.empty() && (s[0] == '+' || s[0] == '-'); }

// Copies the view so strtod stops at its end. Any tail strtod does not parse is ignored, which is
// why callers check the form first.
double read_double(std::string_view s) { return std::strtod(std::string(s).c_str(), nullptr); }

// The sort's number reading: a plain decimal, or inf, infinity or nan in any case.
std::optional<double> sort_number(std::string_view s) {
  // After an optional sign, the rest is compared case-insensitively against the words. "-INF"
  // gives minus infinity and "nan" gives a quiet NaN whatever its sign; anything else must be a
  // plain decimal. White space is not stripped here, so " 5" fails unless the caller trims it
  // first.
  const size_t start = after_sign(s);
  std::string word;
  for (size_t i = start; i < s.size(); ++i) word.push_back(folded(s[i]));
  const bool negative = start == 1 && s[0] == '-';
  if (word == "inf" || word == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (!decimal_from(s, start)) return std::nullopt;
  return read_double(s);
}

// The statistics' number rule: no zero padding, finite only, thousands separators.
std::optional<double> statistics_number(std::string_view cell) {
  // Zero padding is rejected after the sign: "007" and "-01" fail, while "0" and "0.5" pass
  // because the second character is not a digit.
  const std::string_view s = trimmed(cell);
  const std::string_view u = s.substr(after_sign(s));
  if (u.size() >= 2 && u[0] == '0' && is_digit(u[1])) return std::nullopt;
  const auto finite = [](double value) -> std::optional<double> {
    if (!std::isfinite(value)) return std::nullopt;
    return value;
  };
  // A plain decimal is accepted at once, provided it is finite. So "1e400", which strtod reads as
  // infinity, is refused, and so are "inf" and "nan", which are neither decimals nor grouped.
  if (decimal_from(s, after_sign(s))) return finite(read_double(s));
  // Otherwise the only form left is thousands grouping. An optional fraction of one or more digits
  // is split off first; for example "1,234.50" leaves the whole part "1,234".
  std::string_view whole = u;
  if (const size_t point = u.find('.'); point != std::string_view::npos) {
    const std::string_view fraction = u.substr(point + 1);
    if (fraction.empty() || !std::all_of(fraction.begin(), fraction.end(), is_digit)) {
      return std::nullopt;
    }
    whole = u.substr(0, point);
  }
  std::vector<std::string_view> groups;
  for (size_t from = 0;;) {
    const size_t comma = whole.find(',', from);
    // With no comma left, the length is npos, which takes the rest of the text as the last group.
    groups.push_back(whole.substr(from, comma == std::string_view::npos ? comma : comma - from));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  // Without a comma the text was not a plain decimal either, so it is refused.
  if (groups.size() < 2) return std::nullopt;
  for (size_t g = 0; g < groups.size(); ++g) {
    const std::string_view group = groups[g];
    // The first group holds one to three digits and each later group exactly three. So "1,234" and
    // "12,345,678" pass, while "12,34" and ",123" fail.
    const bool size_fits = g == 0 ? group.size() >= 1 && group.size() <= 3 : group.size() == 3;
    if (!size_fits || !std::all_of(group.begin(), group.end(), is_digit)) return std::nullopt;
  }
  std::string plain;
  for (const char c : s) {
    if (c != ',') plain.push_back(c);
  }
  // The commas are dropped from the trimmed text, sign included, and the result is read as a
  // decimal. "1,234.50" becomes "1234.50" and reads as 1234.5.
  if (!decimal_from(plain, after_sign(plain))) return std::nullopt;
  return finite(read_double(plain));
}

// ---- Table helpers.

const std::string& cell_of(const ModelRow& row, uint64_t col) {
  // A column past the row's end reads as an empty cell. The static keeps the returned reference
  // valid.
  static const std::string kEmpty;
  return col < row->size() ? (*row)[col] : kEmpty;
}

// Copy-on-write: undo snapshots and known files share row pointers, so a change copies the row and
// swaps the pointer instead of writing through it. Callers check that `col` lies within the row.
ModelRow with_cell(const ModelRow& row, size_t col, std::string text) {
  auto copy = std::make_shared<std::vector<std::string>>(*row);
  (*copy)[col] = std::move(text);
  return copy;
}

ModelRow empty_row(size_t width) { return std::make_shared<std::vector<std::string>>(width); }

// Bijective base 26: 1 is A, 26 is Z and 27 is AA. Trace for 28: (27 % 26) gives B and n becomes
// 1, then (0 % 26) gives A, so the result is "AB". Zero gives "".
std::string column_name(size_t n) {
  std::string name;
  while (n > 0) {
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
    n = (n - 1) / 26;
  }
  return name;
}

// Splits on '/', drops empty and "." components, and returns the last one. "a/b/./" gives "b". A
// path with no components, or one whose last component is "..", is returned whole.
std::string file_name_of(const std::string& path) {
  std::vector<std::string> components;
  std::string part;
  for (const char c : path + "/") {
    if (c != '/') {
      part.push_back(c);
      continue;
    }
    if (!part.empty() && part != ".") components.push_back(part);
    part.clear();
  }
  if (components.empty() || components.back() == "..") return path;
  return components.back();
}

// The check ignores case, so "s1.CSV" is kept as it is, while "s2.txt" becomes "s2.txt.csv".
std::string with_csv_extension(const std::string& path) {
  return lower(path).ends_with(".csv") ? path : path + ".csv";
}

// ---- What a reply carries of the rows.

struct Bounds {
  // The most characters a cell may show, counted in code points. With col_start and col_count it
  // forms a window of columns. `given` is set when any of the three arguments was present, and
  // only then does a reply carry cut_cells.
  std::optional<uint64_t> cell_limit;
  uint64_t col_start = 0;
  std::optional<uint64_t> col_count;
  bool given = false;
};

// An argument that is absent or null counts as not given.
std::optional<uint64_t> optional_index(const Json& args, const char* key) {
  if (!args.contains(key) || args[key].is_null()) return std::nullopt;
  return args[key].get<uint64_t>();
}

Bounds bounds_of(const Json& args) {
  Bounds bounds;
  bounds.cell_limit = optional_index(args, "cellLimit");
  const std::optional<uint64_t> start = optional_index(args, "colStart");
  bounds.col_count = optional_index(args, "colCount");
  bounds.col_start = start.value_or(0);
  bounds.given = bounds.cell_limit || start || bounds.col_count;
  return bounds;
}

// The rows as a reply carries them; `cuts` gathers [reply row, column] of cut cells.
Json rows_json(const std::vector<ModelRow>& rows, const Bounds& bounds, Json& cuts) {
  Json out = Json::array();
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::vector<std::string>& cells = *rows[r];
    // The window is clamped to each row. With 5 cells, colStart 3 and colCount 10, only columns 3
    // and 4 are sent. A start past the row's end sends nothing.
    const uint64_t first = std::min<uint64_t>(bounds.col_start, cells.size());
    const uint64_t end = bounds.col_count
                             ? first + std::min<uint64_t>(*bounds.col_count, cells.size() - first)
                             : cells.size();
    Json row = Json::array();
    for (uint64_t c = first; c < end; ++c) {
      const std::string& text = cells[c];
      if (!bounds.cell_limit) {
        row.push_back(text);
        continue;
      }
      // Characters are counted by skipping continuation bytes, and the cut falls at the byte where
      // the character after the limit begins. With limit 2, "héllo" is cut at byte 3 and sends
      // "hé". Limit 0 sends "" and marks every non-empty cell as cut.
      uint64_t characters = 0;
      size_t cut_at = text.size();
      for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (characters == *bounds.cell_limit) {
          cut_at = i;
          break;
        }
        ++characters;
      }
      row.push_back(text.substr(0, cut_at));
      // The cut is recorded as the row's place in this reply and the table column, not the
      // column's place in the window.
      if (cut_at < text.size()) cuts.push_back(Json::array({r, c}));
    }
    out.push_back(std::move(row));
  }
  return out;
}

// At most the first 50 rows, in stored order. The row pointers are copied, not the cells.
std::vector<ModelRow> first_rows(const std::vector<ModelRow>& rows) {
  return {rows.begin(), rows.begin() + static_cast<ptrdiff_t>(std::min<size_t>(50, rows.size()))};
}

// total_rows, initial_rows and (bounded) cut_cells of a reply.
void add_table_content(Json& out, const std::vector<ModelRow>& rows, const Bounds& bounds) {
  // total_rows counts every row, and initial_rows shows the first 50 in stored order whatever the
  // filters are.
  out["total_rows"] = rows.size();
  Json cuts = Json::array();
  out["initial_rows"] = rows_json(first_rows(rows), bounds, cuts);
  if (bounds.given) out["cut_cells"] = std::move(cuts);
}

// ---- Delimited text, for the clipboard (TAB) and the file format (comma).

// One field of a delimited record from text[i] on: a quoted part (its quotes doubled),
// then whatever follows it up to the separator or a line end; `i` is left there.
std::string read_field(const std::string& text, size_t& i, char separator) {
  // `""` inside quotes gives one quote, and the closing quote ends the quoted part. Anything after
  // it up to the separator or line end is kept as plain text, so `"ab"cd,` reads as abcd. An
  // unclosed quote runs to the end of the text, taking separators and line ends with it. A quote
  // that is not at the field's start is kept literally.
  const size_t n = text.size();
  std::string field;
  if (i < n && text[i] == '"') {
    ++i;
    while (i < n) {
      if (text[i] == '"') {
        if (i + 1 < n && text[i + 1] == '"') {
          field.push_back('"');
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      field.push_back(text[i++]);
    }
  }
  while (i < n && text[i] != separator && text[i] != '\r' && text[i] != '\n') {
    field.push_back(text[i++]);
  }
  return field;
}

// The field as written: in quotes, its own quotes doubled, when it holds one of `special`.
std::string written_field(const std::string& text, const char* special) {
  // The field is quoted only when it holds one of `special`. For example, `a"b` is written as
  // `"a""b"`.
  if (text.find_first_of(special) == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out + "\"";
}

// ---- The clipboard text.

std::string clipboard_field(const std::string& text) { return written_field(text, "\t\"\r\n"); }

// Fields are split on TAB. Leading and repeated line ends are skipped, so blank lines give no
// record and a trailing line end adds none. For example, "a\tb\r\n\r\nc" gives [[a, b], [c]].
std::vector<std::vector<std::string>> clipboard_records(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  const size_t n = text.size();
  size_t i = 0;
  const auto skip_line_ends = [&] {
    while (i < n && (text[i] == '\r' || text[i] == '\n')) ++i;
  };
  skip_line_ends();
  while (i < n) {
    std::vector<std::string> record;
    while (true) {
      record.push_back(read_field(text, i, '\t'));
      if (i < n && text[i] == '\t') {
        ++i;
        continue;
      }
      break;
    }
    records.push_back(std::move(record));
    skip_line_ends();
  }
  return records;
}

// A block of view rows [first_row, end_row) and columns [first_col, last_col].
struct Block {
  // Rows end one past the last row, while columns run from first to last inclusive.
  size_t first_row = 0, end_row = 0, first_col = 0, last_col = 0;
};

// The corners may come in either order. Columns are clamped to the last column; a table always has
// at least one. Rows end after the larger corner, clamped to the view, and the first row is
// clamped to that end, so a block wholly past the view is empty. With 10 view rows and rows 12 and
// 8, the block covers rows 8 to 9.
Block block_of(const Json& args, size_t view_rows, size_t columns) {
  const uint64_t r0 = args["startRow"], r1 = args["endRow"];
  const uint64_t c0 = args["startCol"], c1 = args["endCol"];
  Block block;
  block.first_col = std::min<uint64_t>(std::min(c0, c1), columns - 1);
  block.last_col = std::min<uint64_t>(std::max(c0, c1), columns - 1);
  const uint64_t larger = std::max(r0, r1);
  block.end_row = larger >= view_rows ? view_rows : larger + 1;
  block.first_row = std::min<uint64_t>(std::min(r0, r1), block.end_row);
  return block;
}

// ---- The file format.

bool valid_utf8(const std::string& bytes) {
  // U8_NEXT sets a negative code point for any ill-formed sequence, and one is enough to refuse
  // the bytes.
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string csv_field(const std::string& text) { return written_field(text, ",\"\r\n"); }

// Trailing empty cells are dropped: ["a", "", ""] is written as "a". An all-empty record two or
// more cells wide keeps two fields and is written as ",". A one-cell empty record is written as
// `""`. Either way the line is never blank, because a blank line reads back as no record.
void append_record(std::string& out, const std::vector<std::string>& record, bool lf_only) {
  size_t kept = record.size();
  while (kept > 0 && record[kept - 1].empty()) --kept;
  if (kept == 0 && record.size() >= 2) kept = 2;
  std::string line;
  for (size_t i = 0; i < kept; ++i) {
    if (i) line.push_back(',');
    line += csv_field(record[i]);
  }
  out += line.empty() ? "\"\"" : line;
  out += lf_only ? "\n" : "\r\n";
}

}  // namespace

// A leading BOM is stripped and remembered. The rest must be valid UTF-8, or the read returns
// nullopt. The file counts as LF-only when no CRLF appears anywhere.
std::optional<ModelFile> read_model_file(const std::string& bytes) {
  ModelFile file;
  std::string text = bytes;
  if (text.starts_with("\xEF\xBB\xBF")) {
    file.had_bom = true;
    text.erase(0, 3);
  }
  if (!valid_utf8(text)) return std::nullopt;
  file.lf_only = text.find("\r\n") == std::string::npos;
  std::vector<std::vector<std::string>> records;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (text[i] == '\r' || text[i] == '\n') {  // an empty line gives no record
      // CRLF counts as one line end, and so does a lone CR or a lone LF.
      i += text.compare(i, 2, "\r\n") == 0 ? 2 : 1;
      continue;
    }
    std::vector<std::string> record;
    while (true) {
      record.push_back(read_field(text, i, ','));
      if (i < n && text[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
    // Takes the line end that closed the record, if there is one.
    if (i < n) i += text.compare(i, 2, "\r\n") == 0 ? 2 : 1;
    records.push_back(std::move(record));
  }
  // Every record is padded to the longest record, and the width is at least 1. The first record
  // becomes the headers. An empty file gets one empty header, and a file with no data rows gets
  // one empty row, so a table always has at least one row and one column.
  size_t width = 1;
  for (const auto& record : records) width = std::max(width, record.size());
  for (size_t r = 0; r < records.size(); ++r) {
    records[r].resize(width);
    if (r == 0) {
      file.table.headers = std::move(records[r]);
    } else {
      file.table.rows.push_back(std::make_shared<std::vector<std::string>>(std::move(records[r])));
    }
  }
  if (records.empty()) file.table.headers.assign(width, "");
  if (file.table.rows.empty()) file.table.rows.push_back(empty_row(width));
  return file;
}

// Headers first, then each row, with CRLF line ends unless the document is LF-only. Leading a file
// with a BOM only when it was opened with one keeps a save byte-compatible with its source.
std::string model_file_bytes(const ModelTable& table, bool had_bom, bool lf_only) {
  std::string out = had_bom ? "\xEF\xBB\xBF" : "";
  append_record(out, table.headers, lf_only);
  for (const ModelRow& row : table.rows) append_record(out, *row, lf_only);
  return out;
}

// An open of `path` then uses `file` instead of reading the disk. A later call for the same path
// replaces the earlier file.
void TableModel::know_file(const std::string& path, std::shared_ptr<const ModelFile> file) {
  known_files_[path] = std::move(file);
}

// Keeps one first-in, first-out queue per kind, and any other kind is ignored. A "message" answer
// must be a bool.
void TableModel::queue_dialog(const std::string& kind, const Json& answer) {
  if (kind == "open") open_answers_.push_back(answer);
  if (kind == "save") save_answers_.push_back(answer);
  if (kind == "message") message_answers_.push_back(answer.get<bool>());
}

// Needs an open document. The bytes are those the current table would save as.
std::string TableModel::saved_bytes() const {
  return model_file_bytes(document_->table, document_->had_bom, document_->lf_only);
}

// The stored indices of the rows that pass every filter, since filters are combined with AND. The
// result is cached until a command resets view_cache_. "contains" and "equals" fold ASCII only,
// "starts_with" and "ends_with" compare Unicode lower case, and "empty" means the trimmed cell is
// empty. Every other operator means not empty; set_filter admits only "not_empty" among them.
std::vector<size_t> TableModel::view() const {
  if (view_cache_) return *view_cache_;
  std::vector<size_t> view;
  const Document& document = *document_;
  for (size_t r = 0; r < document.table.rows.size(); ++r) {
    bool passes = true;
    for (const Filter& filter : document.filters) {
      const std::string& cell = cell_of(document.table.rows[r], filter.column);
      if (filter.op == "contains") {
        passes = holds(cell, filter.value, false);
      } else if (filter.op == "equals") {
        passes = same_folded(cell, filter.value);
      } else if (filter.op == "starts_with") {
        passes = lower(cell).starts_with(lower(filter.value));
      } else if (filter.op == "ends_with") {
        passes = lower(cell).ends_with(lower(filter.value));
      } else if (filter.op == "empty") {
        passes = trimmed(cell).empty();
      } else {
        passes = !trimmed(cell).empty();
      }
      if (!passes) break;
    }
    if (passes) view.push_back(r);
  }
  view_cache_ = view;
  return view;
}

// Both of two things must hold. First, every non-empty cell of the column, once trimmed, must read
// as a sort number, which is sort_column's numeric test. Second, some non-empty cell, read as it
// stands the way sort_column makes its keys, must give no number or NaN. For example, cells " 5"
// and "3" pass the first test, while " 5" fails untrimmed and so sets `unordered`.
bool TableModel::sort_is_open(uint64_t col) const {
  if (!document_ || col >= document_->table.headers.size()) return false;
  bool numeric = true;
  bool unordered = false;
  for (const ModelRow& row : document_->table.rows) {
    const std::string& cell = cell_of(row, col);
    const std::string_view trimmed_cell = trimmed(cell);
    if (trimmed_cell.empty()) continue;
    if (!sort_number(trimmed_cell)) numeric = false;
    const std::optional<double> whole = sort_number(cell);
    if (!whole || std::isnan(*whole)) unordered = true;
  }
  return numeric && unordered;
}

// Must run before a change, since it snapshots the table as it stands. It pushes the snapshot onto
// undo, dropping the oldest once there are 50, clears redo, marks the document dirty and drops the
// cached view. Snapshots share row pointers, which is why edits replace rows instead of changing
// them.
void TableModel::record() {
  Document& document = *document_;
  if (document.undo.size() >= 50) document.undo.pop_front();
  document.undo.push_back(document.table);
  document.redo.clear();
  document.dirty = true;
  view_cache_.reset();
}

// An empty queue gives null, which the dialog commands read as cancelled.
Json TableModel::dialog_answer(std::deque<Json>& queue) {
  if (queue.empty()) return nullptr;
  Json answer = queue.front();
  queue.pop_front();
  return answer;
}

// A known file is used first. Otherwise the file is read from disk, and a file that cannot be read
// or is not UTF-8 gives an error while the current document stays. On success a fresh Document
// replaces the old one, taking the table, the path as given and the file's line-end and BOM form.
Json TableModel::open_reply(const std::string& path, const Json& args) {
  const Bounds bounds = bounds_of(args);
  std::shared_ptr<const ModelFile> file;
  if (auto known = known_files_.find(path); known != known_files_.end()) {
    file = known->second;
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) return error("IO error: the model cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::optional<ModelFile> read = read_model_file(bytes.str());
    if (!read) return error("Encoding error: the model reads UTF-8 only");
    file = std::make_shared<const ModelFile>(std::move(*read));
  }
  Document document;
  document.table = file->table;
  document.path = path;
  document.had_bom = file->had_bom;
  document.lf_only = file->lf_only;
  document_ = std::move(document);
  Json out = Json::object();
  out["path"] = path;
  out["file_name"] = file_name_of(path);
  out["headers"] = document_->table.headers;
  add_table_content(out, document_->table.rows, bounds);
  return ok(std::move(out));
}

// The bytes go into `written_` instead of a file, for the session to compare. The path becomes the
// document's path and the document is no longer dirty.
Json TableModel::save_to(const std::string& path) {
  document_->path = path;
  document_->dirty = false;
  written_[path] = saved_bytes();
  return ok(Json{{"path", path}});
}

Json TableModel::reply(const std::string& name, const Json& args) {
  // Opening, the filter commands and undo and redo change what the view is; every other
  // change records first, which drops it too.
  if (name.find("open") != std::string::npos || name == "new_file" ||
      name.find("filter") != std::string::npos || name == "undo" || name == "redo") {
    view_cache_.reset();
  }
  // A new document has three named columns, two empty rows and no path.
  if (name == "new_file") {
    const Bounds bounds = bounds_of(args);
    Document document;
    document.table.headers = {"Column A", "Column B", "Column C"};
    document.table.rows = {empty_row(3), empty_row(3)};
    document_ = std::move(document);
    Json out = Json::object();
    out["path"] = "";
    out["file_name"] = "";
    out["headers"] = document_->table.headers;
    add_table_content(out, document_->table.rows, bounds);
    return ok(std::move(out));
  }
  if (name == "open_file_path") return open_reply(args["path"].get<std::string>(), args);
  // A queued answer is null for a cancel, an object with "url" for a URL, or an object with
  // "path".
  if (name == "open_csv_dialog") {
    const Json answer = dialog_answer(open_answers_);
    if (answer.is_null()) return error("cancelled");
    if (answer.contains("url")) return error("Cannot convert URL to path");
    return open_reply(answer["path"].get<std::string>(), args);
  }
  if (name == "confirm_discard") {
    // With no queued answer, the reply is false.
    if (message_answers_.empty()) return ok(false);
    const bool answer = message_answers_.front();
    message_answers_.pop_front();
    return ok(answer);
  }
  if (name == "save_csv_dialog") {
    // The dialog answer is taken before the document is checked, so a cancel reports "cancelled"
    // even when nothing is open.
    const Json answer = dialog_answer(save_answers_);
    if (answer.is_null()) return error("cancelled");
    if (answer.contains("url")) return error("Cannot convert URL to path");
    if (!document_) return error("No file loaded");
    return save_to(with_csv_extension(answer["path"].get<std::string>()));
  }
  // Every command below needs an open document.
  if (!document_) return error("No file loaded");
  Document& document = *document_;
  ModelTable& table = document.table;
  std::vector<ModelRow>& rows = table.rows;
  const size_t width = table.headers.size();

  if (name == "fetch_rows") {
    // Positions are in the view when filters are set, and in all rows otherwise. With 10 rows,
    // start 4 and count 3, the window is [4, 7). With count 20 it is [4, 10): that branch also
    // keeps start + count from overflowing. The indices sent are stored row indices.
    const uint64_t start = args["start"], count = args["count"];
    const Bounds bounds = bounds_of(args);
    std::vector<size_t> stored;
    if (document.filters.empty()) {
      for (size_t r = 0; r < rows.size(); ++r) stored.push_back(r);
    } else {
      stored = view();
    }
    const uint64_t length = stored.size();
    const uint64_t s = std::min(start, length);
    const uint64_t e = count > length ? length : std::min(start + count, length);
    std::vector<ModelRow> picked;
    Json indices = Json::array();
    for (uint64_t p = s; p < e; ++p) {
      picked.push_back(rows[stored[p]]);
      indices.push_back(stored[p]);
    }
    Json cuts = Json::array();
    Json out = Json::object();
    out["start"] = s;
    out["rows"] = rows_json(picked, bounds, cuts);
    out["indices"] = std::move(indices);
    if (bounds.given) out["cut_cells"] = std::move(cuts);
    return ok(std::move(out));
  }
  if (name == "update_cell") {
    // `row` is a stored index, not a view position. An index out of range, or a value equal to the
    // old one, changes nothing and leaves no undo entry.
    const uint64_t row = args["row"], col = args["col"];
    const std::string value = args["value"];
    if (row < rows.size() && col < rows[row]->size() && (*rows[row])[col] != value) {
      record();
      rows[row] = with_cell(rows[row], col, value);
    }
    return ok(nullptr);
  }
  if (name == "update_header") {
    const uint64_t col = args["col"];
    const std::string value = args["value"];
    if (col < width && table.headers[col] != value) {
      record();
      table.headers[col] = value;
    }
    return ok(nullptr);
  }
  // Always records, even though only a row is added. The reply is the new row count.
  if (name == "add_row") {
    record();
    rows.push_back(empty_row(width));
    return ok(rows.size());
  }
  if (name == "delete_row") {
    const uint64_t row = args["row"];
    // The last row is never deleted. An out-of-range index is ignored and still replied to with
    // the count.
    if (rows.size() >= 2 && row < rows.size()) {
      record();
      rows.erase(rows.begin() + static_cast<ptrdiff_t>(row));
    }
    return ok(rows.size());
  }
  if (name == "duplicate_row") {
    const uint64_t row = args["row"];
    // Unlike delete_row, an index out of range is an error here. The copy is inserted just after
    // its source.
    if (row >= rows.size()) return error("Row out of bounds");
    record();
    rows.insert(rows.begin() + static_cast<ptrdiff_t>(row) + 1,
                std::make_shared<std::vector<std::string>>(*rows[row]));
    return ok(rows.size());
  }
  if (name == "add_column") {
    record();
    // The header is named from the new column's position: at width 3 the new column is "D".
    // Filters are kept, since no index moves.
    table.headers.push_back(column_name(width + 1));
    for (ModelRow& row : rows) {
      auto longer = std::make_shared<std::vector<std::string>>(*row);
      longer->emplace_back();
      row = std::move(longer);
    }
    return ok(table.headers);
  }
  if (name == "delete_column") {
    const uint64_t col = args["col"];
    // At least one column is kept. Filters are cleared because the column indices after `col`
    // shift.
    if (width >= 2 && col < width) {
      record();
      table.headers.erase(table.headers.begin() + static_cast<ptrdiff_t>(col));
      for (ModelRow& row : rows) {
        auto shorter = std::make_shared<std::vector<std::string>>(*row);
        shorter->erase(shorter->begin() + static_cast<ptrdiff_t>(col));
        row = std::move(shorter);
      }
      document.filters.clear();
    }
    return ok(table.headers);
  }
  if (name == "reorder_column") {
    const uint64_t from = args["from"], to = args["to"];
    if (from < width && to < width && from != to) {
      record();
      // Erases first, then inserts at `to` in the shortened cells. So moving 0 to 2 in [A, B, C]
      // gives [B, C, A].
      const auto move = [&](std::vector<std::string>& cells) {
        std::string moved = std::move(cells[from]);
        cells.erase(cells.begin() + static_cast<ptrdiff_t>(from));
        cells.insert(cells.begin() + static_cast<ptrdiff_t>(to), std::move(moved));
      };
      move(table.headers);
      for (ModelRow& row : rows) {
        auto moved = std::make_shared<std::vector<std::string>>(*row);
        move(*moved);
        row = std::move(moved);
      }
      document.filters.clear();
    }
    return ok(table.headers);
  }
  // The path is used as given, without the extension the dialog save adds.
  if (name == "save_csv") return save_to(args["path"].get<std::string>());
  if (name == "search_csv") {
    const std::string query = args["query"];
    const bool case_sensitive = args["caseSensitive"];
    const std::optional<uint64_t> from = optional_index(args, "from");
    // The count defaults to 65536 and is capped at 2^20.
    const uint64_t count =
        std::min<uint64_t>(optional_index(args, "count").value_or(65536), uint64_t{1} << 20);
    // Every row is searched, whatever the filters, cell by cell in row order. An empty query finds
    // nothing.
    std::vector<std::pair<size_t, size_t>> matches;
    if (!query.empty()) {
      for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < rows[r]->size(); ++c) {
          if (holds((*rows[r])[c], query, case_sensitive)) matches.emplace_back(r, c);
        }
      }
    }
    // Without `from`, the reply is the plain list of every match.
    if (!from) {
      Json out = Json::array();
      for (const auto& [r, c] : matches) out.push_back(Json{{"row", r}, {"col", c}});
      return ok(std::move(out));
    }
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // Each value is written five bits at a time, low bits first. Every group with more to follow
    // uses an index from the upper half of kDigits (32 | bits), and the last group uses the lower
    // half. For example, 40 is written as index 40 (32 | 8), then index 1.
    const auto varint = [](std::string& out, uint64_t value) {
      while (value >= 32) {
        out.push_back(kDigits[32 | (value & 31)]);
        value >>= 5;
      }
      out.push_back(kDigits[value]);
    };
    // The page is clamped, so `from` past the total gives an empty page.
    const size_t begin = std::min<uint64_t>(*from, matches.size());
    const size_t end = begin + std::min<uint64_t>(count, matches.size() - begin);
    std::string cells;
    size_t previous = 0;
    for (size_t i = begin; i < end; ++i) {
      // Rows are written as the difference from the previous match's row, starting from 0, and
      // columns as they are.
      varint(cells, matches[i].first - previous);
      varint(cells, matches[i].second);
      previous = matches[i].first;
    }
    Json out = Json::object();
    out["total"] = matches.size();
    // The engine numbers the lists it finds; an empty query finds none.
    out["id"] = query.empty() ? Json(0) : Json(nullptr);
    out["from"] = *from;
    out["count"] = end - begin;
    out["cells"] = cells;
    return ok(std::move(out));
  }
  if (name == "replace_all" || name == "replace_one") {
    const bool one = name == "replace_one";
    // replace_one targets the single cell at stored row `row` and column `col`. replace_all goes
    // over every row, whatever the filters.
    const uint64_t row = one ? args["row"].get<uint64_t>() : 0;
    const uint64_t col = one ? args["col"].get<uint64_t>() : 0;
    const std::string find = args["find"], replacement = args["replace"];
    const bool case_sensitive = args["caseSensitive"];
    const Bounds bounds = bounds_of(args);
    size_t count = 0;
    // Nothing happens when `find` is empty or equals the replacement. Changes build up in a copy
    // and are committed only when some cell changed, so a replace that changes nothing leaves undo
    // alone. `count` counts changed cells, not occurrences.
    if (!find.empty() && find != replacement) {
      std::vector<ModelRow> changed = rows;
      for (size_t r = 0; r < rows.size(); ++r) {
        if (one && r != row) continue;
        for (size_t c = 0; c < rows[r]->size(); ++c) {
          if (one && c != col) continue;
          if (auto text = replaced((*rows[r])[c], find, replacement, case_sensitive)) {
            changed[r] = with_cell(changed[r], c, std::move(*text));
            ++count;
          }
        }
      }
      if (count > 0) {
        record();
        rows = std::move(changed);
      }
    }
    Json out = Json{{"count", count}};
    add_table_content(out, rows, bounds);
    out["can_undo"] = !document.undo.empty();
    out["can_redo"] = !document.redo.empty();
    return ok(std::move(out));
  }
  if (name == "sort_column") {
    const uint64_t col = args["col"];
    const bool ascending = args["ascending"];
    const Bounds bounds = bounds_of(args);
    if (col >= width) return error("Column out of bounds");
    // The column sorts as numbers when each non-empty trimmed cell reads as a sort number;
    // otherwise it sorts as text.
    bool numeric = true;
    for (const ModelRow& row : rows) {
      const std::string_view cell = trimmed(cell_of(row, col));
      if (!cell.empty() && !sort_number(cell)) numeric = false;
    }
    std::vector<size_t> order(rows.size());
    for (size_t r = 0; r < order.size(); ++r) order[r] = r;
    // Each row's key, made once: whether its cell is empty, its number, its lower case.
    struct Key {
      bool empty;
      double number;
      std::string text;
    };
    std::vector<Key> keys;
    keys.reserve(rows.size());
    for (const ModelRow& row : rows) {
      const std::string& cell = cell_of(row, col);
      Key key{trimmed(cell).empty(), 0, ""};
      if (numeric) {
        // The number is read from the untrimmed cell and falls back to NaN. A NaN key is neither
        // less nor greater than any other key.
        key.number = sort_number(cell).value_or(std::nan(""));
      } else {
        key.text = lower(cell);
      }
      keys.push_back(std::move(key));
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const Key& ka = keys[a];
      const Key& kb = keys[b];
      // Empty cells go after every non-empty one in both directions, and two empty cells compare
      // equal.
      if (ka.empty) return false;
      if (kb.empty) return true;
      int result = 0;
      if (numeric) {
        result = ka.number < kb.number ? -1 : kb.number < ka.number ? 1 : 0;
      } else {
        // Text keys compare by the bytes of their lower case.
        result = ka.text < kb.text ? -1 : kb.text < ka.text ? 1 : 0;
      }
      // A descending sort negates the result. Equal keys stay at 0, so the stable sort keeps their
      // original order both ways.
      return (ascending ? result : -result) < 0;
    });
    // An order that did not change records nothing and leaves the rows as they are.
    if (!std::is_sorted(order.begin(), order.end())) {
      record();
      std::vector<ModelRow> sorted;
      for (const size_t r : order) sorted.push_back(rows[r]);
      rows = std::move(sorted);
    }
    Json out = Json::object();
    add_table_content(out, rows, bounds);
    return ok(std::move(out));
  }
  if (name == "set_filter" || name == "clear_filter" || name == "clear_all_filters" ||
      name == "get_filter_state") {
    const Bounds bounds = bounds_of(args);
    // The operator is checked first. A filter already on the same column is replaced, and the new
    // one goes last.
    if (name == "set_filter") {
      const uint64_t column = args["column"];
      const std::string op = args["op"], value = args["value"];
      static const std::vector<std::string> kOps = {"contains",  "equals", "starts_with",
                                                    "ends_with", "empty",  "not_empty"};
      if (std::find(kOps.begin(), kOps.end(), op) == kOps.end()) {
        return error("Unknown filter operator");
      }
      // get_filter_state changes nothing and only reports.
      std::erase_if(document.filters, [&](const Filter& f) { return f.column == column; });
      document.filters.push_back({column, op, value});
    } else if (name == "clear_filter") {
      const uint64_t column = args["column"];
      std::erase_if(document.filters, [&](const Filter& f) { return f.column == column; });
    } else if (name == "clear_all_filters") {
      document.filters.clear();
    }
    std::vector<size_t> shown;
    if (document.filters.empty()) {
      for (size_t r = 0; r < rows.size(); ++r) shown.push_back(r);
    } else {
      shown = view();
    }
    std::vector<ModelRow> picked;
    Json indices = Json::array();
    // Up to 50 of the shown rows go out, with their stored indices. filter_columns lists the
    // columns in the order their filters were added.
    for (size_t i = 0; i < std::min<size_t>(50, shown.size()); ++i) {
      picked.push_back(rows[shown[i]]);
      indices.push_back(shown[i]);
    }
    Json cuts = Json::array();
    Json out = Json::object();
    out["filtered_total"] = shown.size();
    out["total_rows"] = rows.size();
    out["initial_rows"] = rows_json(picked, bounds, cuts);
    if (bounds.given) out["cut_cells"] = std::move(cuts);
    out["initial_indices"] = std::move(indices);
    Json columns = Json::array();
    for (const Filter& filter : document.filters) columns.push_back(filter.column);
    out["filter_columns"] = std::move(columns);
    return ok(std::move(out));
  }
  if (name == "export_filtered") {
    // The bytes are built before the dialog answer is taken. They go into `written_` only, and the
    // document's path and dirty state stay as they were.
    if (document.filters.empty()) return error("No active filter");
    ModelTable exported{table.headers, {}};
    for (const size_t r : view()) exported.rows.push_back(rows[r]);
    const std::string bytes = model_file_bytes(exported, document.had_bom, document.lf_only);
    const Json answer = dialog_answer(save_answers_);
    if (answer.is_null()) return error("cancelled");
    if (answer.contains("url")) return error("Cannot convert URL to path");
    const std::string path = with_csv_extension(answer["path"].get<std::string>());
    written_[path] = bytes;
    return ok(Json{{"path", path}});
  }
  // The view rows of the range commands and the statistics.
  std::vector<size_t> stored;
  if (document.filters.empty()) {
    for (size_t r = 0; r < rows.size(); ++r) stored.push_back(r);
  } else {
    stored = view();
  }
  if (name == "copy_range" || name == "cut_range") {
    // Positions are those of the view rows just gathered.
    const Block block = block_of(args, stored.size(), width);
    std::string text;
    if (block.end_row - block.first_row == 1 && block.first_col == block.last_col) {
      // A lone cell is its bare text, except where pasting it back would split it or take
      // its quotes away: then it is written quoted, so a copy pastes as the same cell.
      const std::string& cell = cell_of(rows[stored[block.first_row]], block.first_col);
      const bool changed_by_paste =
          cell.find_first_of("\t\r\n") != std::string::npos || cell.starts_with('"');
      text = changed_by_paste ? written_field(cell, "\t\r\n\"") : cell;
    } else {
      // Rows are joined with CRLF and carry no trailing line end.
      for (size_t v = block.first_row; v < block.end_row; ++v) {
        std::string record;
        for (size_t c = block.first_col; c <= block.last_col; ++c) {
          if (c > block.first_col) record.push_back('\t');
          record += clipboard_field(cell_of(rows[stored[v]], c));
        }
        // An empty cell in a one-column block is written as `""`. A blank line would paste as no
        // record at all and shift the rows after it.
        if (block.first_col == block.last_col && record.empty()) record = "\"\"";
        text += record + "\r\n";
      }
      if (text.ends_with("\r\n")) text.resize(text.size() - 2);
    }
    if (name == "copy_range") return ok(text);
    const Bounds bounds = bounds_of(args);
    // A cut clears each non-empty cell of the block that lies within its row. It records only when
    // something was cleared, and the reply carries the copied text as "tsv".
    std::vector<ModelRow> changed = rows;
    bool cut = false;
    for (size_t v = block.first_row; v < block.end_row; ++v) {
      const size_t r = stored[v];
      for (size_t c = block.first_col; c <= block.last_col && c < changed[r]->size(); ++c) {
        if ((*changed[r])[c].empty()) continue;
        changed[r] = with_cell(changed[r], c, "");
        cut = true;
      }
    }
    if (cut) {
      record();
      rows = std::move(changed);
    }
    Json out = Json{{"cut", cut}, {"tsv", text}};
    add_table_content(out, rows, bounds);
    out["can_undo"] = !document.undo.empty();
    out["can_redo"] = !document.redo.empty();
    return ok(std::move(out));
  }
  if (name == "paste_range") {
    const uint64_t sel_start_row = args["selStartRow"], sel_end_row = args["selEndRow"];
    const uint64_t sel_start_col = args["selStartCol"], sel_end_col = args["selEndCol"];
    const Bounds bounds = bounds_of(args);
    const std::vector<std::vector<std::string>> records =
        clipboard_records(args["text"].get<std::string>());
    size_t record_width = 0;
    for (const auto& record : records) record_width = std::max(record_width, record.size());
    const size_t view_rows = stored.size();
    size_t count = 0;
    uint64_t start_row = sel_start_row, start_col = sel_start_col;
    uint64_t end_row = sel_start_row, end_col = sel_start_col;
    // An empty clipboard, a table with no width or an empty view pastes nothing. The reply range
    // then falls back to the selection's start corner.
    if (!records.empty() && width > 0 && view_rows > 0 && record_width > 0) {
      const uint64_t rmin = std::min(sel_start_row, sel_end_row);
      const uint64_t rmax = std::max(sel_start_row, sel_end_row);
      const uint64_t cmin = std::min(sel_start_col, sel_end_col);
      const uint64_t cmax = std::max(sel_start_col, sel_end_col);
      const size_t first_row = std::min<uint64_t>(view_rows - 1, rmin);
      const size_t first_col = std::min<uint64_t>(width - 1, cmin);
      // One field pasted over a selection larger than one cell fills every selected cell with that
      // field.
      const bool fill =
          records.size() == 1 && records[0].size() == 1 && (rmax > rmin || cmax > cmin);
      size_t last_row = 0, last_col = 0;
      std::vector<ModelRow> changed = rows;
      std::vector<size_t> targets = stored;
      if (fill) {
        last_row = std::min<uint64_t>(view_rows - 1, rmax);
        last_col = std::min<uint64_t>(width - 1, cmax);
      } else {
        // Otherwise the paste starts at the selection's top-left corner, and its columns are
        // clipped to the table, never adding any.
        last_col = std::min<size_t>(width - 1, first_col + record_width - 1);
        // Without filters, rows are appended as needed. With 3 rows, 2 records pasted at row 2 end
        // at row 3, so one empty row is added. With filters, the paste is clipped to the view.
        if (document.filters.empty()) {
          last_row = first_row + records.size() - 1;
          while (changed.size() <= last_row) {
            targets.push_back(changed.size());
            changed.push_back(empty_row(width));
          }
        } else {
          last_row = std::min<size_t>(view_rows - 1, first_row + records.size() - 1);
        }
      }
      for (size_t v = first_row; v <= last_row; ++v) {
        const size_t r = targets[v];
        const std::vector<std::string>& record = fill ? records[0] : records[v - first_row];
        for (size_t c = first_col; c <= last_col && c < changed[r]->size(); ++c) {
          const size_t field = fill ? 0 : c - first_col;
          // A record shorter than the pasted width clears the cells past its end.
          const std::string text = field < record.size() ? record[field] : "";
          // Only cells whose text changes are counted and copied. A paste that changes nothing
          // records nothing and returns the start corner as its range.
          if ((*changed[r])[c] == text) continue;
          changed[r] = with_cell(changed[r], c, text);
          ++count;
        }
      }
      if (count > 0) {
        record();
        rows = std::move(changed);
        start_row = first_row;
        start_col = first_col;
        end_row = last_row;
        end_col = last_col;
      }
    }
    Json out = Json{{"pasted", count > 0}, {"count", count}};
    add_table_content(out, rows, bounds);
    out["can_undo"] = !document.undo.empty();
    out["can_redo"] = !document.redo.empty();
    out["start_row"] = start_row;
    out["start_col"] = start_col;
    out["end_row"] = end_row;
    out["end_col"] = end_col;
    return ok(std::move(out));
  }
  if (name == "describe_column") {
    const uint64_t col = args["col"];
    const std::optional<uint64_t> start_row = optional_index(args, "startRow");
    const std::optional<uint64_t> end_row = optional_index(args, "endRow");
    const bool force_text =
        args.contains("forceText") && !args["forceText"].is_null() && args["forceText"].get<bool>();
    // Both startRow and endRow are needed to narrow the range; otherwise the whole view is used.
    // They are view positions and are clamped as in block_of.
    size_t begin = 0, end = stored.size();
    if (start_row && end_row) {
      const uint64_t larger = std::max(*start_row, *end_row);
      end = larger >= stored.size() ? stored.size() : larger + 1;
      begin = std::min<uint64_t>(std::min(*start_row, *end_row), end);
    }
    std::vector<std::string> values;
    size_t missing = 0;
    for (size_t v = begin; v < end; ++v) {
      const ModelRow& row = rows[stored[v]];
      // A cell beyond the row or blank after trimming counts as missing. The other values are kept
      // untrimmed.
      if (col >= row->size() || trimmed((*row)[col]).empty()) {
        ++missing;
      } else {
        values.push_back((*row)[col]);
      }
    }
    std::vector<double> numbers;
    // The column is numeric only when there is at least one value, text is not forced, and every
    // value passes statistics_number.
    bool numeric = !force_text && !values.empty();
    for (const std::string& value : values) {
      if (!numeric) break;
      const std::optional<double> number = statistics_number(value);
      if (!number) numeric = false;
      if (number) numbers.push_back(*number);
    }
    const auto statistic = [](double value) -> Json {
      return std::isfinite(value) ? Json(value) : Json(nullptr);
    };
    Json out = Json::object();
    out["column"] = col;
    out["name"] = col < width ? table.headers[col] : "";
    out["kind"] = numeric ? "numeric" : "text";
    out["count"] = values.size();
    out["missing"] = missing;
    if (numeric) {
      // Starting from minus zero keeps the sign when every value is minus zero; a start of plus
      // zero would give plus zero.
      double sum = -0.0;
      for (const double number : numbers) sum += number;
      const double mean = sum / static_cast<double>(numbers.size());
      std::vector<double> sorted = numbers;
      std::stable_sort(sorted.begin(), sorted.end());
      const size_t n = sorted.size();
      // For an even count the median is the mean of the middle two values: [1, 2, 3, 4] gives 2.5.
      const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
      out["mean"] = statistic(mean);
      out["median"] = statistic(median);
      out["min"] = statistic(sorted.front());
      out["max"] = statistic(sorted.back());
      // The standard deviation divides by n - 1 and is null below two values. A result that is not
      // finite, such as an overflowed sum, is sent as null.
      if (n < 2) {
        out["std"] = nullptr;
      } else {
        double squares = 0;
        for (const double number : numbers) squares += (number - mean) * (number - mean);
        out["std"] = statistic(std::sqrt(squares / static_cast<double>(n - 1)));
      }
      out["sum"] = statistic(sum);
    } else {
      for (const char* key : {"mean", "median", "min", "max", "std", "sum"}) out[key] = nullptr;
    }
    // The map orders the distinct values by their bytes, and the stable sort by count, descending,
    // keeps that order among ties. Values b, a, b, a, c give the top list a (2), b (2), c (1).
    // `unique` counts distinct texts, untrimmed.
    std::map<std::string, size_t> frequencies;
    for (const std::string& value : values) ++frequencies[value];
    std::vector<std::pair<std::string, size_t>> ordered(frequencies.begin(), frequencies.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    out["unique"] = ordered.size();
    Json top = Json::array();
    for (size_t i = 0; i < std::min<size_t>(3, ordered.size()); ++i) {
      top.push_back(Json{{"value", ordered[i].first}, {"freq", ordered[i].second}});
    }
    out["top"] = std::move(top);
    return ok(std::move(out));
  }
  if (name == "undo") {
    if (document.undo.empty()) return error("Nothing to undo");
    // The current table goes onto redo and the last snapshot is restored. The document stays dirty
    // even when this returns it to its saved state, and filters are kept.
    document.redo.push_back(std::move(table));
    table = std::move(document.undo.back());
    document.undo.pop_back();
    document.dirty = true;
  } else if (name == "redo") {
    if (document.redo.empty()) return error("Nothing to redo");
    // Mirrors record's cap of 50 when the current table goes back onto undo.
    if (document.undo.size() >= 50) document.undo.pop_front();
    document.undo.push_back(std::move(table));
    table = std::move(document.redo.back());
    document.redo.pop_back();
    document.dirty = true;
  } else {
    return error("the model knows no command " + name);
  }
  // Undo and redo both reply with the headers and the first rows of the restored table.
  view_cache_.reset();
  Json out = Json::object();
  out["headers"] = table.headers;
  add_table_content(out, table.rows, bounds_of(args));
  out["can_undo"] = !document.undo.empty();
  out["can_redo"] = !document.redo.empty();
  return ok(std::move(out));
}

}  // namespace rowlark::model_sessions
