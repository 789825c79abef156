// The update server's address and the URLs made from it.
#pragma once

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

}  // namespace qm
