/*
 * Serves the page's files from a table built into the program. find_asset picks an entry by exact
 * request path and content_type_for names its type from the extension. brotli_decode inflates the
 * entry's bytes into a string. The policy sent with HTML responses is defined here as well.
 */
#include "main/assets.h"

#include <brotli/decode.h>

namespace qm {

// The bridge has no network endpoint of its own, so the page may connect nowhere.
const char kContentSecurityPolicy[] =
    "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; connect-src 'none'";

std::optional<std::string_view> content_type_for(std::string_view path) {
  struct Type {
    std::string_view ext, type;
  };
  static const Type types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const Type& t : types)
    if (path.size() > t.ext.size() && path.ends_with(t.ext)) return t.type;
  return std::nullopt;
}

const Asset* find_asset(std::span<const Asset> table, std::string_view path) {
  for (const Asset& a : table)
    if (a.path == path) return &a;
  return nullptr;
}

std::optional<std::string> brotli_decode(const unsigned char* data, size_t size) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!s) return std::nullopt;
  std::string out;
  size_t in_left = size;
  const uint8_t* in = data;
  BrotliDecoderResult r;
  // Each pass drains up to 64 KiB of output. The loop repeats only while the output buffer filled.
  // A stream cut short stops with the decoder still wanting input, and that result is refused
  // below.
  do {
    uint8_t buf[65536];
    size_t out_left = sizeof buf;
    uint8_t* next = buf;
    r = BrotliDecoderDecompressStream(s, &in_left, &in, &out_left, &next, nullptr);
    out.append(reinterpret_cast<const char*>(buf), next - buf);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // The decoder is freed on every path before the result is judged, so the failure return leaks
  // nothing.
  BrotliDecoderDestroyInstance(s);
  // Trailing bytes after the stream mean the data is not what the build made.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || in_left != 0) return std::nullopt;
  return out;
}

}  // namespace qm
