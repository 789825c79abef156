/*
 * Turns digests into lower-case hex and back, and hashes a whole buffer in one call through
 * Sha256.
 */
#include "base/sha256.h"

namespace qm {

void Digest::append_hex(std::string& out) const {
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    // The high nibble comes first, so the byte 0x3c gives "3c".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
}

std::string Digest::hex() const {
  std::string out;
  out.reserve(64);
  append_hex(out);
  return out;
}

namespace {
// Each character's value as a lower-case hexadecimal digit, 16 for the others:
// a manifest and a record bring 200,000 digests between them.
constexpr std::array<unsigned char, 256> kNibble = [] {
  std::array<unsigned char, 256> t{};
  for (auto& v : t) v = 16;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<unsigned char>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<unsigned char>(c - 'a' + 10);
  return t;
}();
}  // namespace

std::optional<Digest> parse_digest(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  Digest d;
  // Every character is looked up before deciding. Any invalid one sets bit 4 (the value 16) in
  // bad, since valid values stay below 16.
  unsigned bad = 0;
  for (size_t i = 0; i < d.bytes.size(); ++i) {
    unsigned hi = kNibble[static_cast<unsigned char>(hex[2 * i])];
    unsigned lo = kNibble[static_cast<unsigned char>(hex[2 * i + 1])];
    bad |= hi | lo;
    // The & 15 keeps an invalid 16 from spilling into the high nibble; a digest with such a byte
    // is discarded anyway. For example, "0a" gives 0x0a.
    d.bytes[i] = static_cast<unsigned char>(hi << 4 | (lo & 15));
  }
  if (bad & 16) return std::nullopt;
  return d;
}

Digest sha256_digest(std::string_view data) {
  Sha256 h;
  h.update(data.data(), data.size());
  return h.digest();
}

std::string sha256_hex(std::string_view data) { return sha256_digest(data).hex(); }

}  // namespace qm
