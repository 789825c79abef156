/*
 * Verifies with OpenSSL's one-shot EVP digest-verify and names no digest, because Ed25519 hashes
 * the message itself.
 */
#include "base/ed25519.h"

#include <openssl/evp.h>

#include <memory>

namespace qm {

bool ed25519_engine_verify(const PublicKey& key, std::string_view signature,
                           std::string_view message) {
  // The custom deleters free the key and the context on every return path.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a good signature, so any other result counts as a failure.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace qm
