// What the two clients share: http.cc (libcurl, Linux) and http_windows.cc
// (the system's client): the redirect rule, the proxy variables and the
// client error texts.
#pragma once

#include <string>

namespace qm::http_common {

inline constexpr int kMaxRedirects = 10;

bool is_redirect(long status);
std::string user_agent();
// The proxy the conventional variables name for a scheme ("" for none), and
// the hosts they exclude.
std::string proxy_variable(bool https);
std::string no_proxy_variable();

std::string sending_error(const std::string& url);
std::string body_error(const std::string& url);
std::string redirect_error(const std::string& url);

}  // namespace qm::http_common
