#pragma once
// The one way an editing command changes the document, so that none can leave out a stage.

#include <utility>

#include "history/history.h"
#include "model/cell_writes.h"
#include "model/csv_cache.h"
#include "model/edit.h"
#include "model/filter.h"

namespace rowlark::commands {

// Makes an edit in its stages: room for it in the history; `change(document)`, which puts
// the change in place and gives the edit that takes it back; the edit recorded; the
// document marked changed; `refresh(document)` bringing the filtered view up to date.
// The change is made in full or, when memory runs out, not at all (the bulk commands make
// their new rows before and only put them in place here); after it nothing can fail, as
// the history already has the room, so every change made is recorded and every edit
// recorded was made.
template <typename Change, typename Refresh>
void commit_edit(model::CsvDocument& document, Change&& change, Refresh&& refresh) {
  model::reserve_history(document);
  history::record_edit(document, std::forward<Change>(change)(document));
  document.dirty = true;
  std::forward<Refresh>(refresh)(document);
}

// The commit of the commands that change cells in bulk: the new rows, made before, put in
// place, and the filtered view rebuilt, since any changed cell may move its row in or out.
inline void commit_prepared(model::CsvDocument& document, model::PreparedCells& prepared,
                            model::Edit edit) {
  commit_edit(
      document,
      [&](model::CsvDocument&) -> model::Edit {
        prepared.commit();
        return std::move(edit);
      },
      model::refresh_view_if_filtered);
}

// The refresh of an edit that moves no row in or out of the filtered view: a header's
// text, or an empty column added after those the filters test.
inline void view_unchanged(model::CsvDocument&) {}

}  // namespace rowlark::commands
