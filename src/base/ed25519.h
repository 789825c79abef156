// Ed25519 verification (RFC 8032), held to rules of our own on top of the
// engine's, so that every build accepts exactly the same signatures whatever
// engine it has: S below the group order (an engine may take S + L as S), and
// no refused key (is_refused_key: small order, not canonical, or one an
// engine stops on).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/public_key.h"

namespace qm {

inline constexpr size_t kEd25519SignatureSize = 64;

bool ed25519_verify(const PublicKey& key, std::string_view signature, std::string_view message);

// The engine's own answer, without the rules above: ed25519_openssl.cc on
// Linux, ed25519_gcrypt.cc on Windows. signature has 64 bytes.
bool ed25519_engine_verify(const PublicKey& key, std::string_view signature,
                           std::string_view message);

}  // namespace qm
