// The publisher's side of signatures, by OpenSSL: only Linux publishes.
#include "base/signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "base/ed25519.h"

namespace qm {

namespace {

EVP_PKEY* pkey_of(void* p) { return static_cast<EVP_PKEY*>(p); }

// These deleters free the OpenSSL context and the memory BIO on every return path.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

}  // namespace

std::optional<SigningKey> SigningKey::generate() {
  EVP_PKEY* key = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
    return std::nullopt;
  // Ownership of the new key passes to the SigningKey, whose destructor frees it.
  return SigningKey(key);
}

std::optional<SigningKey> SigningKey::from_pem(std::string_view pem) {
  // The 64 KiB cap also keeps the size within the int that BIO_new_mem_buf takes.
  if (pem.size() > 64 * 1024) return std::nullopt;
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::nullopt;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (!key) return std::nullopt;
  // A key of any other type is freed here and refused, since nothing else owns it yet.
  if (EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return std::nullopt;
  }
  return SigningKey(key);
}

// The moved-from object keeps null, which EVP_PKEY_free in its destructor ignores.
SigningKey::SigningKey(SigningKey&& other) noexcept : pkey_(other.pkey_) { other.pkey_ = nullptr; }

SigningKey& SigningKey::operator=(SigningKey&& other) noexcept {
  // Swapping hands this object's old key to other, and the destructor of other frees it.
  std::swap(pkey_, other.pkey_);
  return *this;
}

SigningKey::~SigningKey() { EVP_PKEY_free(pkey_of(pkey_)); }

std::string SigningKey::pem() const {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), pkey_of(pkey_), nullptr, nullptr, 0, nullptr,
                                       nullptr) != 1)
    return {};
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // The bytes live inside the BIO, so they are copied out before the BIO is freed on return.
  return std::string(data, static_cast<size_t>(size));
}

PublicKey SigningKey::public_key() const {
  PublicKey key{};
  size_t size = key.size();
  EVP_PKEY_get_raw_public_key(pkey_of(pkey_), key.data(), &size);
  return key;
}

bool SigningKey::sign(Signature& s, std::string_view document) const {
  s.key = public_key();
  MdCtx ctx(EVP_MD_CTX_new());
  // Ed25519 takes no separate digest, so the digest argument is null and the whole message is
  // signed in one call.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey_of(pkey_)) != 1)
    return false;
  std::string message = signed_message(s, document);
  // The buffer is sized to the Ed25519 signature length and then cut to the length OpenSSL
  // reports.
  s.value.assign(kEd25519SignatureSize, '\0');
  size_t size = s.value.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(s.value.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return false;
  s.value.resize(size);
  return true;
}

}  // namespace qm
