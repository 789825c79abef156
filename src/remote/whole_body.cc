/*
 * Reads HTTP bodies into memory up to a byte ceiling. get_into wires hooks into the request: the
 * announced length goes to the sink capped at the ceiling, and each piece is counted and refused
 * once the total would pass it, which the result then reports as a body failure. download_whole
 * turns the stages and 4xx/5xx statuses into error texts.
 */
#include "remote/whole_body.h"

#include <algorithm>

#include "remote/status_text.h"

namespace qm {

HttpResult get_into(HttpClient& client, HttpGet request, uint64_t ceiling, const BodySink& sink,
                    bool (*wanted)(int status)) {
  bool over = false;
  uint64_t size = 0;
  request.on_head = wanted;
  request.on_length = [&sink, ceiling](uint64_t length) {
    // Capped so that a sink reserving room never reserves more than the ceiling allows: 5 GB
    // announced under a 1 MB ceiling reserves 1 MB.
    if (sink.announced) sink.announced(std::min(length, ceiling));
  };
  request.on_data = [&](const char* data, size_t n) {
    // Checked before counting: with ceiling 100 and 90 bytes taken, a 20-byte piece is refused
    // whole, and returning false stops the transfer.
    if (size + n > ceiling) {
      over = true;
      return false;
    }
    size += n;
    sink.take(data, n);
    return true;
  };
  HttpResult r = client.get(request);
  // The overflow replaces whatever stage the client reported, so the caller sees a broken body.
  if (over) {
    r.stage = HttpResult::kBody;
    r.error = "request or response body error for url (" + r.url + ")";
  }
  return r;
}

HttpResult get_into(HttpClient& client, HttpGet request, uint64_t ceiling, std::string* body,
                    bool (*wanted)(int status)) {
  return get_into(client, std::move(request), ceiling, sink_into(body), wanted);
}

BodySink sink_into(std::string* body) {
  return {[body](uint64_t length) { body->reserve(length); },
          [body](const char* data, size_t n) { body->append(data, n); }};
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
  // The status and reason come from the head even though the body was never read.
  if (r.status >= 400 && r.status <= 599)
    return Error::coded(status_error_text(r.status, r.reason, r.url));
  return body;
}

}  // namespace qm
