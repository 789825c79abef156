// Bodies read whole into memory, up to a ceiling.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "remote/ceilings.h"
#include "remote/http.h"

namespace qm {

// The body goes into *body up to `ceiling` bytes, and only when `wanted`
// accepts the status; a piece beyond the ceiling stops the transfer at once,
// and the answer is that of a broken body (kBody).
HttpResult get_into(HttpClient& client, HttpGet request, uint64_t ceiling, std::string* body,
                    bool (*wanted)(int status));
// Where a body goes piece by piece: its announced length first, when the
// server gives one (already held to the ceiling), then each piece.
struct BodySink {
  std::function<void(uint64_t length)> announced;
  std::function<void(const char* data, size_t size)> take;
};
// A sink that gathers the body in *body, with room for the announced length
// at once: grown by doubling, a 12 MB manifest would take 16 MB while read.
BodySink sink_into(std::string* body);
// The same, handing the body to sink as it comes.
HttpResult get_into(HttpClient& client, HttpGet request, uint64_t ceiling, const BodySink& sink,
                    bool (*wanted)(int status));
// A whole body in memory, for downloads where 4xx and 5xx statuses are
// errors: their body is not read. A body longer than `ceiling` ends as kBody.
HttpResult get_whole(HttpClient& client, const std::string& url, uint64_t ceiling,
                     std::string* body);
// The whole body of a program download, or the client's text as the error:
// the failure before the head, "HTTP status ... for url (URL)" for a 4xx or
// 5xx status, and for a broken or too long body `broken_body` when given,
// else the client's own text.
Result<std::string> download_whole(const std::string& url, std::string_view broken_body = {});

}  // namespace qm
