/*
 * Opens documents and sends their rows to the grid in chunks. new_file and open_document both
 * build the whole reply from the new content first and only then swap the document into the cache
 * under its lock, so a failure before the swap leaves the old document in place. The replaced
 * document is kept in `old` and destroyed after the lock scope ends. fetch_rows reads view
 * positions inside with_document and writes each row together with its stored index into one
 * reply.
 */
#include "commands/open_fetch.h"

#include <limits>

#include "commands/save_commands.h"
#include "csvfile/reader.h"
#include "csvfile/writer.h"
#include "text/file_url.h"
#include "text/utf8.h"

namespace rowlark::commands {

std::string serialize_open_result(const OpenResult& result) {
  return Reply()
      .text("path", text::path_as_text(result.path))
      .text("file_name", text::replace_invalid_utf8(result.file_name))
      .table_content(result.headers, result.rows, result.bounds)
      .done();
}

Outcome new_file(const Call& call) {
  const ContentBounds bounds = read_content_bounds(Arguments(call));
  model::CsvCache& cache = cache_state(call.name, call.context);
  model::CsvDocument document;
  // A new document has three named columns, two rows of three empty cells, LF line ends and no
  // path.
  document.headers = {"Column A", "Column B", "Column C"};
  const std::vector<std::string_view> empty_row(3);
  for (int i = 0; i < 2; ++i) document.rows.push_back(document.rows.make_row(empty_row));
  document.lf_only = true;
  // The reply names no path and no file name, since nothing is on disk yet.
  std::string reply = serialize_open_result({"", "", document.headers, document.rows, bounds});
  std::optional<model::CsvDocument> old;
  {
    model::CsvCache::Lock lock(cache);
    old = lock.replace(std::move(document));
  }
  return Outcome::json(std::move(reply));
}

Outcome open_document(model::CsvCache& cache, const std::string& path,
                      const ContentBounds& bounds) {
  if (path_holds_nul(path)) return Outcome::error(kPathHoldsNul);
  std::string file_name = text::file_name_of(path);
  csvfile::ReaderOptions options;
  // A file wider than this fails in the reader, before the cache is touched.
  options.max_columns = kMaxOpenColumns;
  csvfile::LoadResult load = csvfile::load_csv_file(path, options);
  if (!load) return Outcome::error(load.error());
  csvfile::LoadedCsv& loaded = load.value();
  // The reply is built from `loaded` before its headers and rows are moved into the document,
  // since the moves leave them empty.
  std::string reply = serialize_open_result({path, file_name, loaded.headers, loaded.rows, bounds});
  model::CsvDocument document;
  document.path = path;
  document.headers = std::move(loaded.headers);
  document.rows = std::move(loaded.rows);
  document.had_bom = loaded.had_bom;
  document.lf_only = loaded.lf_only;
  // Without a file status the document records no version, and changed_on_disk then finds no
  // change to guard.
  if (loaded.status) document.file_version = util::file_version_of(*loaded.status);
  std::optional<model::CsvDocument> old;
  {
    // Nothing from here on allocates: the swap cannot fail halfway.
    model::CsvCache::Lock lock(cache);
    old = lock.replace(std::move(document));
  }
  // `old` (possibly a whole large table) is freed here, after the lock is released.
  return Outcome::json(std::move(reply));
}

Outcome open_file_path(const Call& call) {
  Arguments arguments(call);
  std::string path = text::path_from_text(arguments.text("path"));
  const ContentBounds bounds = read_content_bounds(arguments);
  model::CsvCache& cache = cache_state(call.name, call.context);
  return open_document(cache, path, bounds);
}

Outcome fetch_rows(const Call& call) {
  Arguments arguments(call);
  uint64_t start = arguments.index("start");
  uint64_t count = arguments.index("count");
  const ContentBounds bounds = read_content_bounds(arguments);
  // The grid asks for chunks while scrolling: the reply is written straight as text.
  return with_document(call, [&](const model::CsvDocument& document) {
    const uint64_t length = document.view_length();
    // Both ends are clamped to the view length, and a start plus count that would overflow uint64
    // runs to the end. For example, with length 100, start 90 and count 50, s is 90 and e is 100:
    // ten rows.
    const uint64_t s = std::min(start, length);
    const uint64_t e = count > std::numeric_limits<uint64_t>::max() - start
                           ? length
                           : std::min(start + count, length);
    // The "rows" member fills this list alongside the rows it writes, and the "indices" member
    // then appends it as it stands.
    std::string indices = "[";
    CutCells cuts(bounds);
    return Reply()
        .number("start", s)
        .member("rows",
                [&](std::string& out) {
                  out.push_back('[');
                  for (uint64_t position = s; position < e; ++position) {
                    // A view position maps to a stored row, so under a filter the chunk holds only
                    // the rows the view lists.
                    const size_t stored = document.stored_row(position);
                    if (position > s) {
                      out.push_back(',');
                      indices.push_back(',');
                    }
                    // Cut cells are noted against position - s, the row's place in this chunk, and
                    // not against its stored row.
                    append_row_json(out, document.rows, stored, bounds, position - s, cuts);
                    indices += std::to_string(stored);
                  }
                  out.push_back(']');
                  indices.push_back(']');
                })
        .member("indices", [&](std::string& out) { out += indices; })
        .cut_cells(cuts)
        .outcome();
  });
}

}  // namespace rowlark::commands
