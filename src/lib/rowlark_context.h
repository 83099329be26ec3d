#pragma once
// Rowlark's application context: its window, names, icon, page and access list.

#include <string>
#include <variant>

#include "shell/app_context.h"

namespace rowlark::lib {

// The pattern "main" that every allowed operation carries.
shell::GlobPattern main_window_pattern();

// The whole context around the given page assets, or the reason it cannot be built (a
// version that is not semantic, a development address that is not a URL).
std::variant<shell::AppContext, std::string> build_app_context(shell::Assets assets);

}  // namespace rowlark::lib
