#include "remote/trust.h"

#include <chrono>
#include <optional>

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

uint64_t seconds_now() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

std::variant<uint64_t, std::string> check_published(HttpClient& client, const std::string& base,
                                                    const std::string& path, std::string_view text,
                                                    const std::vector<PublicKey>& keys) {
  if (keys.empty()) return uint64_t{0};
  std::string url = base + "/" + path;
  std::string signature;
  std::optional<std::string_view> found;
  if (auto err = get_json_text(client, url + ".sig", kDocumentCeiling, &signature)) {
    if (err->rfind("http|404 ", 0) != 0) return *err;
  } else {
    found = signature;
  }
  if (auto fault = signature_fault(text, found, path, keys, seconds_now()))
    return "untrusted|" + url + "|" + *fault;
  return parse_signature(signature)->issued;
}

}  // namespace qm
