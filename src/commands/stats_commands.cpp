#include "commands/stats_commands.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "rows/memory_order.h"

namespace rowlark::commands {

void append_json_statistic(std::string& out, std::optional<double> value) {
  if (!value || !std::isfinite(*value)) {
    out += "null";
    return;
  }
  // The shortest digits that read back to the value, as d.ddde±x.
  char scientific[32];
  const auto [end, error] = std::to_chars(scientific, scientific + sizeof scientific, *value,
                                          std::chars_format::scientific);
  if (error != std::errc()) {
    out += "null";  // cannot happen: 32 bytes hold every double
    return;
  }
  std::string_view text(scientific, static_cast<size_t>(end - scientific));
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const size_t e = text.find('e');
  std::string digits(text.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the point
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  // The value is 0.DIGITS times 10^point.
  const int point = exponent + 1;
  const int length = static_cast<int>(digits.size());
  if (point > 0 && point <= 16) {
    if (length <= point) {
      out += digits;
      out.append(static_cast<size_t>(point - length), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<size_t>(point));
      out.push_back('.');
      out.append(digits, static_cast<size_t>(point));
    }
  } else if (point <= 0 && point > -5) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(point - 1);
  }
}

std::string serialize_column_stats(const stats::ColumnStats& stats) {
  Reply reply;
  reply.number("column", stats.column)
      .text("name", stats.name)
      .text("kind", stats.numeric ? "numeric" : "text")
      .number("count", stats.count)
      .number("missing", stats.missing);
  const std::pair<const char*, std::optional<double>> statistics[] = {
      {"mean", stats.mean}, {"median", stats.median},          {"min", stats.min},
      {"max", stats.max},   {"std", stats.standard_deviation}, {"sum", stats.sum},
  };
  // Not a structured binding: the fuzz build's clang cannot capture one in a lambda.
  for (const auto& statistic : statistics) {
    reply.member(statistic.first,
                 [&](std::string& out) { append_json_statistic(out, statistic.second); });
  }
  return reply.number("unique", stats.unique)
      .member("top",
              [&](std::string& out) {
                out.push_back('[');
                for (size_t i = 0; i < stats.top.size(); ++i) {
                  if (i) out.push_back(',');
                  out += Reply()
                             .text("value", stats.top[i].value)
                             .number("freq", stats.top[i].freq)
                             .done();
                }
                out.push_back(']');
              })
      .done();
}

Outcome describe_column(const Call& call) {
  Arguments args(call);
  const uint64_t col = args.index("col");
  const std::optional<uint64_t> start_row = args.optional_index("startRow");
  const std::optional<uint64_t> end_row = args.optional_index("endRow");
  const bool force_text = args.optional_flag("forceText").value_or(false);
  return with_document(call, [&](model::CsvDocument& document) {
    const stats::RowRange range = stats::describe_range(document.view_length(), start_row, end_row);
    // A pass over the whole table after a sort or a change builds the rows' memory order;
    // kept, it serves the passes after this one too.
    if (!document.view && range.end - range.start == document.rows.size()) {
      rows::keep_memory_order(document.rows);
    }
    // The record is a few hundred bytes: written before the lock goes.
    return Outcome::json(
        serialize_column_stats(stats::describe_column(document, col, range, force_text)));
  });
}

}  // namespace rowlark::commands
