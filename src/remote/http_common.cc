/*
 * Holds the process-wide client configuration and what both HTTP clients share: the statuses
 * treated as redirects, the user agent, the proxy settings taken from conventional environment
 * variables, and the error texts a failed request reports. Each proxy lookup returns the first
 * listed variable that is set and non-empty, so the upper-case name wins over the lower-case one.
 */
#include "remote/http_common.h"

#include <initializer_list>

#include "base/launcher_version.h"
#include "platform/platform.h"
#include "remote/http.h"

namespace qm {

ClientConfig& client_config() {
  // Built on first call; each HttpClient copies it when constructed, so later changes reach only
  // clients made afterwards.
  static ClientConfig config;
  return config;
}

namespace http_common {

namespace {

std::string first_env(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    auto v = platform::env(n);
    if (v && !v->empty()) return *v;
  }
  return "";
}

}  // namespace

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string user_agent() { return std::string("QuillmarshLauncher/") + kLauncherVersion; }

// Read by us rather than by libcurl, which skips the upper-case HTTP_PROXY.
std::string proxy_variable(bool https) {
  return https ? first_env({"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
               : first_env({"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"});
}

std::string no_proxy_variable() { return first_env({"NO_PROXY", "no_proxy"}); }

std::string sending_error(const std::string& url) {
  return "error sending request for url (" + url + ")";
}

std::string body_error(const std::string& url) {
  return "request or response body error for url (" + url + ")";
}

std::string redirect_error(const std::string& url) {
  return "error following redirect for url (" + url + ")";
}

}  // namespace http_common
}  // namespace qm
