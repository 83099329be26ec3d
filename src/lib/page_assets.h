#pragma once
// The built page, embedded at build time (the source is generated from ui/dist).

#include <vector>

#include "shell/app_context.h"

namespace rowlark::lib {

// Every file that the page's index.html names, with "/index.html" first.
std::vector<shell::EmbeddedAsset> page_assets();

}  // namespace rowlark::lib
