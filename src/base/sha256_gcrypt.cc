// SHA-256 by libgcrypt, on Windows: its own code for the processor's SHA
// instructions, where the system's provider is several times slower under Wine.
#include "base/sha256.h"

#include <gcrypt.h>

#include <cstring>
#include <stdexcept>

#include "base/gcrypt_ready.h"

namespace qm {

namespace {
gcry_md_hd_t handle_of(void* p) { return static_cast<gcry_md_hd_t>(p); }
}  // namespace

Sha256::Sha256() : ctx_(nullptr) {
  gcrypt_ready();
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, GCRY_MD_SHA256, 0) != 0 || !h) throw std::bad_alloc();
  ctx_ = h;
}

Sha256::~Sha256() { gcry_md_close(handle_of(ctx_)); }

void Sha256::reset() { gcry_md_reset(handle_of(ctx_)); }

void Sha256::update(const void* data, size_t size) { gcry_md_write(handle_of(ctx_), data, size); }

Digest Sha256::digest() {
  Digest d;
  const unsigned char* out = gcry_md_read(handle_of(ctx_), GCRY_MD_SHA256);
  if (!out) throw std::runtime_error("sha256 read");
  std::memcpy(d.bytes.data(), out, d.bytes.size());
  reset();
  return d;
}

}  // namespace qm
