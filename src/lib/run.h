#pragma once
// Start-up: assembles Rowlark on the shell and runs it until the window closes.

#include <vector>

#include "shell/shell.h"

namespace rowlark::lib {

// Registers the dialog, opened-files and clipboard plugins (in this order), one empty
// CsvCache, the command handler and the setup step; builds the context on a thread of its
// own with an 8 MiB stack; runs the application. Start-up failures end the process with
// their message on standard error.
void run();

// The same start-up around another page and command handler: what `run` does with the
// embedded page and the engine's commands (the end-to-end tests host a page of their own).
void run_with(std::vector<shell::EmbeddedAsset> page, shell::Builder::CommandHandler commands);

}  // namespace rowlark::lib
