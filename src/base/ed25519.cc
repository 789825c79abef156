/*
 * Checks that an engine might skip before the engine runs: the signature length, the refused keys,
 * and S (the last 32 bytes) strictly below the group order L.
 */
#include "base/ed25519.h"

namespace qm {

namespace {

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr unsigned char kOrder[32] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

bool below_order(std::string_view s) {
  // Compares little-endian bytes from the most significant byte down. The first byte that differs
  // decides the result, and an exact match means S equals L, which is refused.
  for (size_t i = 32; i-- > 0;) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b != kOrder[i]) return b < kOrder[i];
  }
  return false;  // S = L
}

}  // namespace

bool ed25519_verify(const PublicKey& key, std::string_view signature, std::string_view message) {
  if (signature.size() != kEd25519SignatureSize || is_refused_key(key)) return false;
  if (!below_order(signature.substr(32))) return false;
  return ed25519_engine_verify(key, signature, message);
}

}  // namespace qm
