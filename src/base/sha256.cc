#include "base/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace qm {

namespace {
EVP_MD_CTX* ctx_of(void* p) { return static_cast<EVP_MD_CTX*>(p); }
}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
  reset();
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_of(ctx_)); }

void Sha256::reset() {
  if (EVP_DigestInit_ex(ctx_of(ctx_), EVP_sha256(), nullptr) != 1)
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

void Digest::append_hex(std::string& out) const {
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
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

std::optional<Digest> parse_digest(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  Digest d;
  for (size_t i = 0; i < d.bytes.size(); ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    d.bytes[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return d;
}

Digest sha256_digest(std::string_view data) {
  Sha256 h;
  h.update(data.data(), data.size());
  return h.digest();
}

std::string sha256_hex(std::string_view data) { return sha256_digest(data).hex(); }

}  // namespace qm
