#pragma once
// The commands that show a native dialog: opening a file, saving under a new name,
// exporting the filtered rows, and asking whether unsaved changes may go. Each runs as a
// task and never holds the CsvCache lock while its dialog is open.

#include "commands/command_support.h"

namespace rowlark::commands {

Outcome open_csv_dialog(const Call& call);
Outcome save_csv_dialog(const Call& call);  // `defaultName`
Outcome export_filtered(const Call& call);
Outcome confirm_discard(const Call& call);

}  // namespace rowlark::commands
