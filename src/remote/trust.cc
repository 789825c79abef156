/*
 * Builds the key set that published documents are held to from the key lines compiled into the
 * program, and checks a document's detached signature fetched from the server. trusted_keys starts
 * as a copy of release_keys, made on its first call, and stays writable. check_published fetches
 * "path.sig" beside the document, treats a 404 as an absent signature, and lets signature_fault
 * judge the text's digest against it.
 */
#include "remote/trust.h"

#include <optional>

#include "base/clock.h"
#include "remote/get_json.h"

namespace qm {

namespace {
const char kReleaseKeys[] =
#include "release_keys.inc"
    ;
}  // namespace

TrustedKeys trusted_keys_from(std::string_view key_lines) {
  auto parsed = parse_key_lines(key_lines);
  // Lines that do not parse yield required with no keys, so no document passes; lines that parse
  // to no key yield nothing required.
  if (!parsed) return TrustedKeys{true, {}};
  return TrustedKeys{!parsed->empty(), std::move(*parsed)};
}

const TrustedKeys& release_keys() {
  static const TrustedKeys keys = trusted_keys_from(kReleaseKeys);
  return keys;
}

TrustedKeys& trusted_keys() {
  static TrustedKeys keys = release_keys();
  return keys;
}

Result<uint64_t> check_published(HttpClient& client, const std::string& base,
                                 const std::string& path, std::string_view text,
                                 const TrustedKeys& keys) {
  // With nothing required the text is not even hashed, and the answer is 0.
  if (!keys.required) return uint64_t{0};
  return check_published(client, base, path, sha256_digest(text), keys);
}

Result<uint64_t> check_published(HttpClient& client, const std::string& base,
                                 const std::string& path, const Digest& text,
                                 const TrustedKeys& keys) {
  if (!keys.required) return uint64_t{0};
  std::string url = base + "/" + path;
  Result<std::string> signature = get_json_text(client, url + ".sig", kDocumentCeiling,
                                                  client_config().document_deadline);
  std::optional<std::string_view> found;
  if (signature.ok()) {
    found = *signature;
  } else if (signature.error().http_status() != 404) {
    return signature.error();
  }
  if (Error fault = signature_fault(text, found, path, keys.keys, seconds_now()); !fault.ok())
    return Error::coded("untrusted", {url, fault.code()});
  return parse_signature(*found)->issued;
}

}  // namespace qm
