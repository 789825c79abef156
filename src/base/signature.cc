#include "base/signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>

#include "base/base64.h"
#include "base/json.h"
#include "base/sha256.h"

namespace qm {

namespace {

constexpr size_t kSignatureSize = 64;

EVP_PKEY* pkey_of(void* p) { return static_cast<EVP_PKEY*>(p); }

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

}  // namespace

std::optional<Signature> parse_signature(std::string_view text) {
  if (text.size() > 64 * 1024) return std::nullopt;
  auto doc = read_json(text);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  Signature s;
  std::string key, value;
  bool has_expires = false;
  uint64_t expires = 0;
  if (!get_string(*doc, "key", key) || !get_string(*doc, "path", s.path) ||
      !get_u64(*doc, "issued", s.issued) || !get_string(*doc, "signature", value) ||
      !get_u64(*doc, "expires", expires, &has_expires))
    return std::nullopt;
  for (const char* required : {"key", "path", "issued", "signature"})
    if (!doc->contains(required)) return std::nullopt;
  auto public_key = parse_public_key(key);
  auto raw = decode_base64(value);
  if (!public_key || !raw || raw->size() != kSignatureSize) return std::nullopt;
  if (s.path.empty() || s.path.find_first_of(std::string_view("\n\0", 2)) != std::string::npos)
    return std::nullopt;
  s.key = *public_key;
  s.value = std::move(*raw);
  if (has_expires) s.expires = expires;
  return s;
}

std::string encode_signature(const Signature& s) {
  Json doc = Json::object();
  doc["key"] = format_public_key(s.key);
  doc["path"] = s.path;
  doc["issued"] = s.issued;
  if (s.expires) doc["expires"] = *s.expires;
  doc["signature"] = encode_base64(s.value);
  return write_json(doc, 2) + "\n";
}

std::string signed_message(const Signature& s, std::string_view document) {
  return "quillmarsh signature 1\npath " + s.path + "\nissued " + std::to_string(s.issued) +
         "\nexpires " + (s.expires ? std::to_string(*s.expires) : std::string("never")) +
         "\nsha256 " + sha256_hex(document) + "\n";
}

bool verify_signature(const Signature& s, std::string_view document) {
  if (s.value.size() != kSignatureSize || is_small_order(s.key)) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, s.key.data(), s.key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  std::string message = signed_message(s, document);
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(s.value.data()),
                          s.value.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

Error signature_fault(std::string_view document, std::optional<std::string_view> signature_text,
                      std::string_view path, const std::vector<PublicKey>& trusted,
                      uint64_t now) {
  if (!signature_text) return Error::coded("missing signature");
  auto s = parse_signature(*signature_text);
  if (!s) return Error::coded("bad signature");
  if (std::find(trusted.begin(), trusted.end(), s->key) == trusted.end())
    return Error::coded("unknown key");
  if (s->path != path || !verify_signature(*s, document)) return Error::coded("bad signature");
  if (s->expires && *s->expires <= now) return Error::coded("expired");
  return Error();
}

std::optional<SigningKey> SigningKey::generate() {
  EVP_PKEY* key = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
    return std::nullopt;
  return SigningKey(key);
}

std::optional<SigningKey> SigningKey::from_pem(std::string_view pem) {
  if (pem.size() > 64 * 1024) return std::nullopt;
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::nullopt;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (!key) return std::nullopt;
  if (EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return std::nullopt;
  }
  return SigningKey(key);
}

SigningKey::SigningKey(SigningKey&& other) noexcept : pkey_(other.pkey_) { other.pkey_ = nullptr; }

SigningKey& SigningKey::operator=(SigningKey&& other) noexcept {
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
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey_of(pkey_)) != 1)
    return false;
  std::string message = signed_message(s, document);
  s.value.assign(kSignatureSize, '\0');
  size_t size = s.value.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(s.value.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return false;
  s.value.resize(size);
  return true;
}

}  // namespace qm
