#pragma once
// Inside the file module and its tests only: the text of one record, as serialize_csv
// writes it.

#include <span>
#include <string>
#include <string_view>

namespace rowlark::csvfile {

// Appends one record as CSV (quoted where needed, trimmed, "" for an empty line) and
// its terminator (LF when lf_only, else CR LF) to `out`.
void append_csv_record(std::string& out, std::span<const std::string_view> record, bool lf_only);

}  // namespace rowlark::csvfile
