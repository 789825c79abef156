#include "base/signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "base/json.h"
#include "base/sha256.h"

namespace qm {

namespace {

constexpr std::string_view kKeyPrefix = "ed25519 ";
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

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// Strict: canonical padding only, nothing but the alphabet.
std::optional<std::string> unbase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0 || text.size() > 1024) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool pad_place = i + 2 >= text.size();
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' ||
          (c == '=' && pad_place)))
      return std::nullopt;
  }
  if (text[text.size() - 2] == '=' && text.back() != '=') return std::nullopt;
  std::string out(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t pad = (text.back() == '=') + (text[text.size() - 2] == '=');
  out.resize(static_cast<size_t>(n) - pad);
  if (base64(out) != text) return std::nullopt;  // stray bits in the last group
  return out;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

}  // namespace

std::optional<PublicKey> parse_public_key(std::string_view line) {
  line = trimmed(line);
  if (line.substr(0, kKeyPrefix.size()) != kKeyPrefix) return std::nullopt;
  auto raw = unbase64(line.substr(kKeyPrefix.size()));
  PublicKey key;
  if (!raw || raw->size() != key.size()) return std::nullopt;
  std::copy(raw->begin(), raw->end(), key.begin());
  return key;
}

std::string format_public_key(const PublicKey& key) {
  return std::string(kKeyPrefix) +
         base64(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

std::optional<std::vector<PublicKey>> parse_key_lines(std::string_view text) {
  std::vector<PublicKey> keys;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    auto key = parse_public_key(line);
    if (!key) return std::nullopt;
    keys.push_back(*key);
  }
  return keys;
}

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
  auto raw = unbase64(value);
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
  doc["signature"] = base64(s.value);
  return write_json(doc, 2) + "\n";
}

std::string signed_message(const Signature& s, std::string_view document) {
  return "quillmarsh signature 1\npath " + s.path + "\nissued " + std::to_string(s.issued) +
         "\nexpires " + (s.expires ? std::to_string(*s.expires) : std::string("never")) +
         "\nsha256 " + sha256_hex(document) + "\n";
}

bool verify_signature(const Signature& s, std::string_view document) {
  if (s.value.size() != kSignatureSize) return false;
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
