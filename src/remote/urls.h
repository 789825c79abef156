// The update server's address and the URLs made from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// From QUILLMARSH_UPDATE_URL, then TIDEWELL_UPDATE_URL, else the built-in
// address; a user name and password in it are dropped.
std::string base_url();
// The URL as written, without the user name and password it may carry.
std::string without_credentials(std::string_view url);
std::string blob_url(const std::string& base, const std::string& digest);
// Whether a URL path has a "." or ".." segment, which would lead the server
// above the address it was given. Escaped dots count, and so do backslashes
// and escaped slashes between segments: servers differ in what they decode.
bool has_dot_segment(std::string_view path);

// A channel's further address for contents, in the client's spelling without
// credentials or trailing "/"; nothing unless it is an http or https address
// with a host that the blobs' paths can follow (no query, no fragment).
std::optional<std::string> mirror_address(const std::string& text);
inline constexpr size_t kMaxMirrors = 16;          // a channel's mirrors a launcher uses
inline constexpr size_t kMaxMirrorLength = 2048;   // bytes of one address
// "scheme://host[:port]" of an address, for showing which server serves;
// empty when the address is not one the client requests.
std::string server_name(const std::string& base);

}  // namespace qm
