#pragma once
// ASCII case folding, the one folding of the search, the filters, the replace and file
// URLs: A-Z to a-z, every other byte (UTF-8's lead and continuation bytes among them) as
// it is, so a folded text keeps its length and its character boundaries.

namespace rowlark::text {

constexpr unsigned char fold(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}
constexpr char fold(char byte) { return static_cast<char>(fold(static_cast<unsigned char>(byte))); }

}  // namespace rowlark::text
