/*
 * Fetches JSON documents in three layers. get_json_pieces runs one uncached GET and turns its
 * outcome into one of three errors, get_json_text gathers the body into a string, and get_json
 * parses that string and lets an optional Decoder refuse it.
 */
#include "remote/get_json.h"

#include "remote/status_text.h"
#include "remote/urls.h"
#include "remote/whole_body.h"

namespace qm {

Error bad_body() { return Error::coded("bad_response", {"error decoding response body"}); }

Error get_json_pieces(HttpClient& client, const std::string& url, uint64_t ceiling,
                      std::chrono::milliseconds deadline, const BodySink& sink) {
  HttpGet request;
  request.url = url;
  request.no_cache = true;
  request.deadline = deadline;
  // Only 2xx responses have their body handed to the sink, so error pages never reach it.
  HttpResult r = get_into(client, request, ceiling, sink,
                          [](int status) { return status >= 200 && status <= 299; });
  if (r.stage == HttpResult::kNoHead) return Error::coded("unreachable", {r.error});
  // The URL in the error has its user name and password removed.
  if (r.status < 200 || r.status > 299)
    return Error::http(r.status, status_text(r.status), without_credentials(url));
  // Any stage short of kDone after a 2xx head counts as a broken body.
  if (r.stage != HttpResult::kDone) return bad_body();
  return Error();
}

Result<std::string> get_json_text(HttpClient& client, const std::string& url, uint64_t ceiling,
                                  std::chrono::milliseconds deadline) {
  std::string body;
  if (Error e = get_json_pieces(client, url, ceiling, deadline, sink_into(&body)); !e.ok())
    return e;
  return body;
}

Result<Json> get_json(HttpClient& client, const std::string& url, uint64_t ceiling,
                      const DuplicatePolicy& duplicates, const Decoder& accept) {
  Result<std::string> body =
      get_json_text(client, url, ceiling, client_config().document_deadline);
  if (!body.ok()) return body.error();
  // The reader's own message is not passed on: a broken transfer and a
  // malformed document read the same to the player.
  Result<Json> doc = read_json(*body, duplicates);
  // An empty accept function lets every parsed document through.
  if (!doc.ok() || (accept && !accept(*doc))) return bad_body();
  return doc;
}

}  // namespace qm
