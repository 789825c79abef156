#include "remote/http.h"

namespace qm {

Fetched<Json> get_json(HttpClient& client, const std::string& url,
                       const DuplicatePolicy& duplicates, const Decoder& accept) {
  const std::string bad_body = "bad_response|error decoding response body";
  std::string body;
  HttpGet request;
  request.url = url;
  request.no_cache = true;
  request.on_head = [](int status) { return status >= 200 && status <= 299; };
  request.on_data = [&body](const char* data, size_t size) {
    body.append(data, size);
    return true;
  };
  HttpResult r = client.get(request);
  if (r.stage == HttpResult::kNoHead) return "unreachable|" + r.error;
  if (r.status < 200 || r.status > 299) return "http|" + status_text(r.status) + "|" + url;
  if (r.stage != HttpResult::kDone) return bad_body;
  // The reader's own message is not passed on: a broken transfer and a
  // malformed document read the same to the player.
  std::optional<Json> doc = read_json(body, duplicates);
  if (!doc || (accept && !accept(*doc))) return bad_body;
  return std::move(*doc);
}

}  // namespace qm
