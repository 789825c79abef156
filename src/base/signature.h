// Detached Ed25519 signatures of published documents. A signature binds the
// document's exact bytes, its path below the base address, when it was issued
// and until when it holds, so that neither an old nor a moved document passes
// as a current one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/public_key.h"
#include "base/sha256.h"

namespace qm {

// The contents of DOCUMENT.sig.
struct Signature {
  PublicKey key{};
  std::string path;  // below the base address, e.g. "channels/stable.json"
  uint64_t issued = 0;  // seconds since 1970-01-01 UTC
  std::optional<uint64_t> expires;
  std::string value;  // the 64 raw bytes of the signature
};

std::optional<Signature> parse_signature(std::string_view text);
std::string encode_signature(const Signature& s);

// The bytes a signature is made over: a fixed header, the fields, and the
// document's SHA-256.
std::string signed_message(const Signature& s, std::string_view document);
// The same for a document known by its SHA-256: one too large to hold whole.
std::string signed_message(const Signature& s, const Digest& document);

bool verify_signature(const Signature& s, std::string_view document);
bool verify_signature(const Signature& s, const Digest& document);

// Why a document is not trusted, as the code "missing signature", "bad
// signature", "unknown key" or "expired"; success when it is trusted.
Error signature_fault(std::string_view document, std::optional<std::string_view> signature_text,
                      std::string_view path, const std::vector<PublicKey>& trusted, uint64_t now);
Error signature_fault(const Digest& document, std::optional<std::string_view> signature_text,
                      std::string_view path, const std::vector<PublicKey>& trusted, uint64_t now);

// The publisher's side: a private key as PEM PKCS#8 text.
class SigningKey {
 public:
  static std::optional<SigningKey> generate();
  static std::optional<SigningKey> from_pem(std::string_view pem);
  SigningKey(SigningKey&& other) noexcept;
  SigningKey& operator=(SigningKey&& other) noexcept;
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  ~SigningKey();

  std::string pem() const;
  PublicKey public_key() const;
  // Fills in key and value; path, issued and expires are the caller's.
  bool sign(Signature& s, std::string_view document) const;

 private:
  explicit SigningKey(void* pkey) : pkey_(pkey) {}
  void* pkey_;  // EVP_PKEY, kept out of this header
};

}  // namespace qm
