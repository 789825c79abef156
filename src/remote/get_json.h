// JSON documents fetched whole from the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "remote/ceilings.h"
#include "remote/http.h"
#include "remote/whole_body.h"

namespace qm {

// "bad_response|error decoding response body": a broken or refused body.
Error bad_body();
using Decoder = std::function<bool(const Json& doc)>;
// The body of a JSON document, or one of the same three errors as get_json
// (bad_response only for a broken transfer, one past `deadline` included; the
// caller judges the text).
Result<std::string> get_json_text(HttpClient& client, const std::string& url, uint64_t ceiling,
                                  std::chrono::milliseconds deadline);
// The same, the body handed to sink piece by piece: a document too large to
// hold twice need not be held whole.
Error get_json_pieces(HttpClient& client, const std::string& url, uint64_t ceiling,
                      std::chrono::milliseconds deadline, const BodySink& sink);
// A JSON document, or the error "unreachable|...", "http|STATUS|URL" or
// "bad_response|error decoding response body" (also when decode refuses it, or
// the body is longer than `ceiling`).
Result<Json> get_json(HttpClient& client, const std::string& url, uint64_t ceiling,
                      const DuplicatePolicy& duplicates = {}, const Decoder& accept = {});

}  // namespace qm
