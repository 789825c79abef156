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

// What published documents are held to. Not required: nothing is asked.
// Required: a valid signature by one of keys, so that with no key at all
// (key lines that did not read) nothing passes.
struct TrustedKeys {
  bool required = false;
  std::vector<PublicKey> keys;
};

// Key lines as the build embeds them: none asks for nothing, and lines that
// do not read ask for a key that no document can have.
TrustedKeys trusted_keys_from(std::string_view key_lines);

// The keys built into this program.
const TrustedKeys& release_keys();

// The keys in force: the built-in ones unless a test replaced them.
TrustedKeys& trusted_keys();

// Fetches base/path.sig and checks it against text. Answers the signature's
// issue time (0 when nothing is required and nothing was checked), a fetch
// error as get_json_text gives it, or "untrusted|URL|REASON" with REASON one
// of "missing signature", "bad signature", "unknown key", "expired".
Result<uint64_t> check_published(HttpClient& client, const std::string& base,
                                 const std::string& path, std::string_view text,
                                 const TrustedKeys& keys);
// The same for a text known by its SHA-256.
Result<uint64_t> check_published(HttpClient& client, const std::string& base,
                                 const std::string& path, const Digest& text,
                                 const TrustedKeys& keys);

}  // namespace qm
