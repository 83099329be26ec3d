#pragma once
// The undo history of a document: recording, applying and reverting edits, and the
// undo and redo steps. Called only with the CsvCache lock held.

#include <cstddef>

#include "model/csv_cache.h"
#include "model/edit.h"

namespace rowlark::history {

// The undo stack keeps at most this many edits; the oldest goes first.
inline constexpr size_t kMaxUndo = 50;

// Appends an edit that a command is about to make (or has made) and empties the redo
// stack. Does not change the rows or the dirty flag.
void record_edit(model::CsvDocument& document, model::Edit edit);

// Performs the edit's change again / takes it back. Indices that name nothing are
// skipped; neither ever fails.
// A replace swaps its records with the rows' (so the edit changes too); it is the one step
// that may run out of memory, and then it throws before anything changes.
void apply_edit(model::CsvDocument& document, model::Edit& edit);
void revert_edit(model::CsvDocument& document, model::Edit& edit);

// Takes back the newest edit / performs the newest undone one again, sets the dirty
// flag and refreshes the filtered view. False (nothing changed) when there is none.
bool undo(model::CsvDocument& document);
bool redo(model::CsvDocument& document);

}  // namespace rowlark::history
