#include "remote/http.h"

#include <algorithm>

namespace qm {

namespace {

// The body goes into *body up to `ceiling` bytes; a piece beyond it stops the
// transfer at once, and the answer is that of a broken body.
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
}  // namespace

Error bad_body() { return Error::coded("bad_response", {"error decoding response body"}); }

Result<std::string> get_json_text(HttpClient& client, const std::string& url, uint64_t ceiling) {
  HttpGet request;
  request.url = url;
  request.no_cache = true;
  std::string body;
  HttpResult r = get_into(client, request, ceiling, &body,
                          [](int status) { return status >= 200 && status <= 299; });
  if (r.stage == HttpResult::kNoHead) return Error::coded("unreachable", {r.error});
  if (r.status < 200 || r.status > 299)
    return Error::http(r.status, status_text(r.status), without_credentials(url));
  if (r.stage != HttpResult::kDone) return bad_body();
  return body;
}

HttpResult get_whole(HttpClient& client, const std::string& url, uint64_t ceiling,
                     std::string* body) {
  HttpGet request;
  request.url = url;
  return get_into(client, request, ceiling, body,
                  [](int status) { return status < 400 || status > 599; });
}

Result<Json> get_json(HttpClient& client, const std::string& url, uint64_t ceiling,
                      const DuplicatePolicy& duplicates, const Decoder& accept) {
  Result<std::string> body = get_json_text(client, url, ceiling);
  if (!body.ok()) return body.error();
  // The reader's own message is not passed on: a broken transfer and a
  // malformed document read the same to the player.
  Result<Json> doc = read_json(*body, duplicates);
  if (!doc.ok() || (accept && !accept(*doc))) return bad_body();
  return doc;
}

}  // namespace qm
