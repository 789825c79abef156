// Whether a document the server publishes comes from the studio: with release
// keys built in, every channel and manifest needs a valid DOCUMENT.sig by one
// of them; without, nothing is asked (a server published without signatures
// works as before).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/signature.h"
#include "remote/http.h"

namespace qm {

// The keys built into this program. A key file that did not read whole gives
// one key that matches nothing, so that every document is refused rather than
// none checked.
const std::vector<PublicKey>& release_keys();

// The keys in force: the built-in ones unless a test replaced them.
std::vector<PublicKey>& trusted_keys();

// Fetches base/path.sig and checks it against text. Answers the signature's
// issue time (0 when keys is empty and nothing was checked), a fetch error as
// get_json_text gives it, or "untrusted|URL|REASON" with REASON one of
// "missing signature", "bad signature", "unknown key", "expired".
Result<uint64_t> check_published(HttpClient& client, const std::string& base,
                                                    const std::string& path, std::string_view text,
                                                    const std::vector<PublicKey>& keys);

}  // namespace qm
