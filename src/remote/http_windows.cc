// The Windows transport is not written yet: every request fails as a server
// that cannot be reached does, so the launcher reports it and changes nothing.
#include "remote/http.h"

namespace qm {

ClientConfig& client_config() {
  static ClientConfig config;
  return config;
}

bool set_up_http() { return true; }
void end_http_thread() {}

struct HttpClient::Impl {};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

HttpResult HttpClient::get(const HttpGet& request) {
  HttpResult result;
  result.stage = HttpResult::kNoHead;
  // The URL may carry credentials; the stub names none.
  (void)request;
  result.error = "error sending request";
  return result;
}

}  // namespace qm
