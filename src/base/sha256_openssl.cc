// SHA-256 by OpenSSL, on Linux.
#include "base/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace qm {

namespace {
EVP_MD_CTX* ctx_of(void* p) { return static_cast<EVP_MD_CTX*>(p); }

// Fetched once: looking the algorithm up on every start costs more than
// hashing a small file, and a check starts one per file.
const EVP_MD* sha256_md() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md ? md : EVP_sha256();
}
}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
  reset();
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_of(ctx_)); }

void Sha256::reset() {
  if (EVP_DigestInit_ex(ctx_of(ctx_), sha256_md(), nullptr) != 1)
    throw std::runtime_error("sha256 init");
}

void Sha256::update(const void* data, size_t size) {
  EVP_DigestUpdate(ctx_of(ctx_), data, size);
}

Digest Sha256::digest() {
  Digest d;
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_of(ctx_), d.bytes.data(), &len);
  reset();
  return d;
}

}  // namespace qm
