/*
 * Serves the embedded page files. serve_asset scans the table for the exact path, decompresses
 * that entry with a streaming Brotli decoder and picks a content type by file extension. The
 * policy builder adds the given script hashes to the page's script sources, after its own origin.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <memory>

namespace rowlark::shell {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  // The decoder is owned with its destroy function as deleter, so every return frees it.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  size_t available_in = compressed.size();
  auto next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  char buffer[16384];
  // Output comes in 16 KiB chunks; a result asking for more output simply loops.
  while (true) {
    size_t available_out = sizeof buffer;
    auto next_out = reinterpret_cast<uint8_t*>(buffer);
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(buffer, sizeof buffer - available_out);
    // Leftover input after a complete stream counts as corrupt.
    if (result == BROTLI_DECODER_RESULT_SUCCESS)
      return available_in == 0 ? std::optional(out) : std::nullopt;
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // All input was given at once, so a request for more means the stream ended early; an empty
    // input ends here too.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::nullopt;  // truncated
  }
}

std::string content_security_policy(const std::vector<std::string>& script_hashes) {
  std::string scripts = "'self'";
  // Each hash follows 'self', separated by a space.
  for (const auto& hash : script_hashes) scripts += " " + hash;
  return "default-src 'none'; script-src " + scripts +
         "; style-src 'self'; img-src 'self'; font-src 'self'; "
         "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::string content_type_for(std::string_view path) {
  // Suffixes are case-sensitive, so "/INDEX.HTML" gets application/octet-stream.
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript";
  if (ends_with(path, ".json")) return "application/json";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".woff2")) return "font/woff2";
  return "application/octet-stream";
}

std::optional<ServedFile> serve_asset(const Assets& assets, std::string_view path) {
  for (const auto& file : assets.files) {
    if (file.path != path) continue;
    auto body = brotli_decompress(file.compressed);
    // The first entry with the path decides; a later entry with the same path is not tried.
    if (!body) return std::nullopt;
    return ServedFile{std::move(*body), content_type_for(path)};
  }
  return std::nullopt;
}

}  // namespace rowlark::shell
