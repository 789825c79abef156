#include "remote/http.h"

namespace qm {

namespace {
const char kBadBody[] = "bad_response|error decoding response body";

HttpResult get_into(HttpClient& client, HttpGet request, std::string* body,
                    bool (*wanted)(int status)) {
  request.on_head = wanted;
  request.on_data = [body](const char* data, size_t size) {
    body->append(data, size);
    return true;
  };
  return client.get(request);
}
}  // namespace

std::optional<std::string> get_json_text(HttpClient& client, const std::string& url,
                                         std::string* body) {
  HttpGet request;
  request.url = url;
  request.no_cache = true;
  HttpResult r = get_into(client, request, body,
                          [](int status) { return status >= 200 && status <= 299; });
  if (r.stage == HttpResult::kNoHead) return "unreachable|" + r.error;
  if (r.status < 200 || r.status > 299) return "http|" + status_text(r.status) + "|" + url;
  if (r.stage != HttpResult::kDone) return std::string(kBadBody);
  return std::nullopt;
}

HttpResult get_whole(HttpClient& client, const std::string& url, std::string* body) {
  HttpGet request;
  request.url = url;
  return get_into(client, request, body, [](int status) { return status < 400 || status > 599; });
}

Fetched<Json> get_json(HttpClient& client, const std::string& url,
                       const DuplicatePolicy& duplicates, const Decoder& accept) {
  std::string body;
  if (auto err = get_json_text(client, url, &body)) return *err;
  // The reader's own message is not passed on: a broken transfer and a
  // malformed document read the same to the player.
  std::optional<Json> doc = read_json(body, duplicates);
  if (!doc || (accept && !accept(*doc))) return std::string(kBadBody);
  return std::move(*doc);
}

}  // namespace qm
