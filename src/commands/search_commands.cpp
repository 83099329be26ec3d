#include "commands/search_commands.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "commands/commit_edit.h"
#include "model/cell_writes.h"
#include "model/filter.h"
#include "rows/memory_order.h"
#include "text/text.h"

namespace rowlark::commands {

namespace {

void append_number(std::string& out, size_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

std::string matches_json(const std::vector<SearchMatch>& matches) {
  std::string out = "[";
  out.reserve(matches.size() * 20 + 2);
  for (size_t i = 0; i < matches.size(); ++i) {
    out.append(i ? ",{\"row\":" : "{\"row\":");
    append_number(out, matches[i].row);
    out.append(",\"col\":");
    append_number(out, matches[i].col);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

// A slice is a few hundred kilobytes of JSON at most, however many matches there are.
constexpr uint64_t kDefaultSlice = 65536;
constexpr uint64_t kMaxSlice = 1 << 20;

std::atomic<uint64_t> last_search_id{0};

// The kept list for (query, case flag): the one kept when it is for them, else a new
// search (the old list freed first).
const model::SearchMatches& kept_matches(model::CsvDocument& document, const std::string& query,
                                         bool case_sensitive) {
  std::optional<model::SearchMatches>& kept = document.last_search;
  if (kept && kept->query == query && kept->case_sensitive == case_sensitive) return *kept;
  kept.reset();
  model::SearchMatches found{query, case_sensitive, ++last_search_id, {}};
  found.packed = model::find_packed_cells(document.rows, query, case_sensitive);
  kept = std::move(found);
  return *kept;
}

// The digits of a slice's text: base64url's alphabet, which JSON carries unescaped and the
// page reads as one byte a character.
constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// A number as digits of 5 bits, lowest first, each but the last with 32 added.
void append_varint(std::string& out, uint64_t value) {
  while (value >= 32) {
    out.push_back(kDigits[32 | (value & 31)]);
    value >>= 5;
  }
  out.push_back(kDigits[value]);
}

// {"total":N,"id":I,"from":F,"count":C,"cells":"..."}: matches from..from+C-1 of the list.
// "cells" holds, for each match in order, its row's step from the row before it (the
// first from 0) and then its column, each as a varint of append_varint. Rows ascend, so a
// match mostly takes two characters: one JSON string, decoded in place on the page
// without a number or an array made per match.
std::string slice_json(const model::SearchMatches& matches, uint64_t from, uint64_t count) {
  const std::vector<uint64_t>& packed = matches.packed;
  const size_t begin = static_cast<size_t>(std::min<uint64_t>(from, packed.size()));
  const size_t end = begin + static_cast<size_t>(std::min<uint64_t>(count, packed.size() - begin));
  return Reply()
      .reserve(96 + (end - begin) * 3)
      .number("total", packed.size())
      .number("id", matches.id)
      .number("from", from)
      .number("count", end - begin)
      .member("cells",
              [&](std::string& out) {
                out.push_back('"');
                size_t previous = 0;
                for (size_t i = begin; i < end; ++i) {
                  append_varint(out, model::packed_row(packed[i]) - previous);
                  append_varint(out, model::packed_col(packed[i]));
                  previous = model::packed_row(packed[i]);
                }
                out.push_back('"');
              })
      .done();
}

// The ReplaceResult record: `count` changed cells, the first rows and the history state.
std::string build_replace_result(const model::CsvDocument& document, size_t count,
                                 const ContentBounds& content) {
  return Reply()
      .number("count", count)
      .table_content(document.rows, content)
      .history(history_state(document))
      .done();
}

}  // namespace

Outcome search_csv(const Call& call) {
  Arguments arguments(call);
  const std::string query = arguments.text("query");
  const bool case_sensitive = arguments.flag("caseSensitive");
  const std::optional<uint64_t> from = arguments.optional_index("from");
  const uint64_t count =
      std::min(arguments.optional_index("count").value_or(kDefaultSlice), kMaxSlice);
  return with_document(call, [&](model::CsvDocument& document) {
    // The memory order a search after a sort or a change builds serves the passes after it.
    if (!query.empty()) rows::keep_memory_order(document.rows);
    if (!from) {
      return Outcome::json(matches_json(model::find_cells(document.rows, query, case_sensitive)));
    }
    if (query.empty()) return Outcome::json(slice_json(model::SearchMatches{}, *from, count));
    if (!model::fits_packed(document.rows.size(), document.width())) {
      return Outcome::error(kTooLargeToPack);
    }
    return Outcome::json(slice_json(kept_matches(document, query, case_sensitive), *from, count));
  });
}

Outcome replace_one(const Call& call) {
  Arguments arguments(call);
  const uint64_t row = arguments.index("row");
  const uint64_t col = arguments.index("col");
  const std::string find = arguments.text("find");
  const std::string replace = arguments.text("replace");
  const bool case_sensitive = arguments.flag("caseSensitive");
  const ContentBounds content = read_content_bounds(arguments);
  return with_document(call, [&](model::CsvDocument& document) {
    size_t count = 0;
    if (!find.empty() && find != replace && row < document.rows.size() &&
        col < document.rows.cell_count(row)) {
      std::string old_value(document.rows.cell(row, col));
      std::optional<std::string> replaced =
          text::replace_text(old_value, find, replace, case_sensitive);
      if (replaced) {
        const model::CellWrite write{row, col, *replaced};
        model::PreparedCells prepared(document.rows, std::span(&write, 1));
        commit_prepared(document, prepared,
                        model::SetCell{row, col, std::move(old_value), std::move(*replaced)});
        count = 1;
      }
    }
    return Outcome::json(build_replace_result(document, count, content));
  });
}

Outcome replace_all(const Call& call) {
  Arguments arguments(call);
  const std::string find = arguments.text("find");
  const std::string replace = arguments.text("replace");
  const bool case_sensitive = arguments.flag("caseSensitive");
  const ContentBounds content = read_content_bounds(arguments);
  return with_document(call, [&](model::CsvDocument& document) {
    // The new rows are made first; putting them in place hands the old records to the edit.
    model::Edit edit = model::prepare_replace_all(document.rows, find, replace, case_sensitive);
    const size_t count = std::get<model::ReplaceAll>(edit).count;
    if (count > 0) {
      commit_edit(
          document,
          [&](model::CsvDocument& changed) -> model::Edit {
            history::apply_edit(changed, edit);
            return std::move(edit);
          },
          model::refresh_view_if_filtered);
    }
    return Outcome::json(build_replace_result(document, count, content));
  });
}

}  // namespace rowlark::commands
