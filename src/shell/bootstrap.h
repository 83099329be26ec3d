#pragma once
// The bridge script the shell injects into its page (made from bootstrap.js at build time).

#include <string>
#include <string_view>

namespace rowlark::shell {

std::string_view bootstrap_script();
// Its SHA-256 in a content-security policy's source form: 'sha256-' and the Base64 digest.
std::string_view bootstrap_script_hash();

}  // namespace rowlark::shell
