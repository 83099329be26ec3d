/*
 * Undo and redo share one path: step reads the page's content bounds, runs the history step on the
 * document inside with_document_copies, and turns the result into an UndoRedoResult. That record
 * is handed to serialize_undo_redo_result, which is passed separately to become the JSON reply.
 */
#include "commands/history_commands.h"

#include <variant>

#include "history/history.h"

namespace rowlark::commands {
namespace {

Outcome step(const Call& call, bool (*take_step)(model::CsvDocument&), const char* nothing) {
  const ContentBounds bounds = read_content_bounds(Arguments(call));
  return with_document_copies(
      call,
      [&](model::CsvDocument& document) -> std::variant<UndoRedoResult, Outcome> {
        // When the step finds nothing to take, the document stays as it is and the given error
        // text is answered instead of a result.
        if (!take_step(document)) return Outcome::error(nothing);
        return build_undo_redo_result(document, bounds);
      },
      serialize_undo_redo_result);
}

}  // namespace

UndoRedoResult build_undo_redo_result(const model::CsvDocument& document,
                                      const ContentBounds& bounds) {
  // Cuts are noted while the first rows are copied, so they index the copied rows by their place
  // in the copy, 0 to 49.
  CutCells cuts(bounds);
  RowCopies initial = copy_initial_rows(document.rows, bounds, cuts);
  return {document.headers, document.rows.size(), std::move(initial), std::move(cuts),
          history_state(document)};
}

std::string serialize_undo_redo_result(const UndoRedoResult& result) {
  return Reply()
      .headers(result.headers)
      .copied_content(
          result.total_rows, [&](std::string& out) { append_rows_json(out, result.initial_rows); },
          result.cut_cells)
      .history(result.history)
      .done();
}

Outcome undo(const Call& call) { return step(call, history::undo, "Nothing to undo"); }

Outcome redo(const Call& call) { return step(call, history::redo, "Nothing to redo"); }

}  // namespace rowlark::commands
