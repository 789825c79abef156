/*
 * Converts bytes to base64 text and back. encode_base64 packs each group of up to three bytes into
 * 24 bits and writes four 6-bit symbols. decode_base64 reverses this, then encodes its own result
 * again and accepts the text only if it comes out the same.
 */
#include "base/base64.h"

#include <cstdint>

namespace qm {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The last group may hold only one or two bytes; every earlier group holds three.
    size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k)
      out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // The length is a nonzero multiple of four here, so text.size() - 2 is always a valid index.
  size_t pad = text.back() == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Padding positions count as 0 so the last group still fills 24 bits. An "=" anywhere else
    // gets -1 from value_of, and the text is refused.
    int v = i < text.size() - pad ? value_of(text[i]) : 0;
    if (v < 0) return std::nullopt;
    group = group << 6 | static_cast<uint32_t>(v);
    if (i % 4 == 3) {
      for (int k = 2; k >= 0; --k) out += static_cast<char>((group >> (8 * k)) & 0xFF);
      group = 0;
    }
  }
  // Each "=" drops one of the three bytes decoded from the last group.
  out.resize(out.size() - pad);
  // The bits the padding stands over must be zero, or two texts spell one value.
  if (encode_base64(out) != text) return std::nullopt;
  return out;
}

}  // namespace qm
