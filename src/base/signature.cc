/*
 * Parses, writes and checks detached signatures. parse_signature validates .sig text into a
 * Signature. signed_message builds the exact text that is signed, from the fields and the
 * document's SHA-256, and verify_signature checks the Ed25519 signature over that text.
 * signature_fault runs these steps in order and names the first reason a document fails. The text
 * forms of a document are hashed and handed to the Digest forms.
 */
#include "base/signature.h"

#include <algorithm>

#include "base/base64.h"
#include "base/ed25519.h"
#include "base/json.h"
#include "base/sha256.h"

namespace qm {

std::optional<Signature> parse_signature(std::string_view text) {
  // Texts over 64 KiB are refused before any parsing.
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
  // The four fields other than expires must be present; expires alone may be absent, and then it
  // stays unset.
  for (const char* required : {"key", "path", "issued", "signature"})
    if (!doc->contains(required)) return std::nullopt;
  auto public_key = parse_public_key(key);
  auto raw = decode_base64(value);
  if (!public_key || !raw || raw->size() != kEd25519SignatureSize) return std::nullopt;
  // A path containing a newline or NUL is refused, because signed_message puts the path on a line
  // of its own.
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

std::string signed_message(const Signature& s, const Digest& document) {
  // Each field sits on its own line after a fixed header, and an absent expires is written as
  // "never".
  return "quillmarsh signature 1\npath " + s.path + "\nissued " + std::to_string(s.issued) +
         "\nexpires " + (s.expires ? std::to_string(*s.expires) : std::string("never")) +
         "\nsha256 " + document.hex() + "\n";
}

std::string signed_message(const Signature& s, std::string_view document) {
  return signed_message(s, sha256_digest(document));
}

bool verify_signature(const Signature& s, const Digest& document) {
  return ed25519_verify(s.key, s.value, signed_message(s, document));
}

bool verify_signature(const Signature& s, std::string_view document) {
  return verify_signature(s, sha256_digest(document));
}

Error signature_fault(const Digest& document, std::optional<std::string_view> signature_text,
                      std::string_view path, const std::vector<PublicKey>& trusted,
                      uint64_t now) {
  if (!signature_text) return Error::coded("missing signature");
  auto s = parse_signature(*signature_text);
  if (!s) return Error::coded("bad signature");
  // The key is checked against the trusted list before the signature itself, so an unknown key
  // reports "unknown key" even when its signature is sound.
  if (std::find(trusted.begin(), trusted.end(), s->key) == trusted.end())
    return Error::coded("unknown key");
  if (s->path != path || !verify_signature(*s, document)) return Error::coded("bad signature");
  // An expires equal to now already counts as expired.
  if (s->expires && *s->expires <= now) return Error::coded("expired");
  return Error();
}

Error signature_fault(std::string_view document, std::optional<std::string_view> signature_text,
                      std::string_view path, const std::vector<PublicKey>& trusted,
                      uint64_t now) {
  return signature_fault(sha256_digest(document), signature_text, path, trusted, now);
}

}  // namespace qm
