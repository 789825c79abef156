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

const std::vector<PublicKey>& release_keys() {
  static const std::vector<PublicKey> keys = [] {
    auto parsed = parse_key_lines(kReleaseKeys);
    return parsed ? *parsed : std::vector<PublicKey>{PublicKey{}};
  }();
  return keys;
}

std::vector<PublicKey>& trusted_keys() {
  static std::vector<PublicKey> keys = release_keys();
  return keys;
}

Result<uint64_t> check_published(HttpClient& client, const std::string& base,
                                 const std::string& path, std::string_view text,
                                 const std::vector<PublicKey>& keys) {
  if (keys.empty()) return uint64_t{0};
  std::string url = base + "/" + path;
  Result<std::string> signature = get_json_text(client, url + ".sig", kDocumentCeiling,
                                                  client_config().document_deadline);
  std::optional<std::string_view> found;
  if (signature.ok()) {
    found = *signature;
  } else if (signature.error().http_status() != 404) {
    return signature.error();
  }
  if (Error fault = signature_fault(text, found, path, keys, seconds_now()); !fault.ok())
    return Error::coded("untrusted", {url, fault.code()});
  return parse_signature(*found)->issued;
}

}  // namespace qm
