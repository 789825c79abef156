// The manifest as the sync job fetches it: decoded straight from the
// response body, without a document tree, since a manifest may list 100,000
// files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "remote/trust.h"
#include "remote/http.h"
#include "remote/manifest.h"

namespace qm {

// The same rules as parse_manifest.
std::optional<Manifest> read_manifest(std::string_view text);

// A GET with "Cache-Control: no-cache"; the errors of get_json:
// "unreachable|...", "http|STATUS|URL", "bad_response|error decoding response body".
// The manifest at base/path, its signature checked against keys, then held
// to what the channel announced of it: "bad_manifest|sha256" when its bytes
// are not the announced ones, "bad_manifest|version" when it is another
// version (its record would claim a version the channel does not publish).
Result<Manifest> fetch_manifest(HttpClient& client, const std::string& base,
                                const std::string& path, const TrustedKeys& keys,
                                const Announced& announced = {});

}  // namespace qm
