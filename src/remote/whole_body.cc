#include "remote/whole_body.h"

#include <algorithm>

#include "remote/status_text.h"

namespace qm {

HttpResult get_into(HttpClient& client, HttpGet request, uint64_t ceiling, std::string* body,
                    bool (*wanted)(int status)) {
  bool over = false;
  request.on_head = wanted;
  // Room for the announced body at once: grown by doubling, a 12 MB manifest
  // would take 16 MB while it is read.
  request.on_length = [body, ceiling](uint64_t length) {
    body->reserve(std::min(length, ceiling));
  };
  request.on_data = [body, ceiling, &over](const char* data, size_t size) {
    if (body->size() + size > ceiling) {
      over = true;
      return false;
    }
    body->append(data, size);
    return true;
  };
  HttpResult r = client.get(request);
  if (over) {
    r.stage = HttpResult::kBody;
    r.error = "request or response body error for url (" + r.url + ")";
  }
  return r;
}

HttpResult get_whole(HttpClient& client, const std::string& url, uint64_t ceiling,
                     std::string* body) {
  HttpGet request;
  request.url = url;
  return get_into(client, request, ceiling, body,
                  [](int status) { return status < 400 || status > 599; });
}

Result<std::string> download_whole(const std::string& url, std::string_view broken_body) {
  HttpClient client;
  std::string body;
  HttpResult r = get_whole(client, url, kProgramCeiling, &body);
  if (r.stage == HttpResult::kNoHead) return Error::coded(r.error);
  if (r.stage == HttpResult::kBody)
    return Error::coded(broken_body.empty() ? r.error : std::string(broken_body));
  if (r.status >= 400 && r.status <= 599)
    return Error::coded(status_error_text(r.status, r.reason, r.url));
  return body;
}

}  // namespace qm
