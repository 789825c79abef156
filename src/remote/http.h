// The one HTTP client configuration every network operation uses, the server's
// address and URL forms, and the JSON fetch.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace qm {

// Knobs that tests shorten or extend; production always runs with the defaults.
struct ClientConfig {
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds read_timeout{60000};
  // PEM roots trusted in addition to the built-in ones. Test servers only: the
  // program never fills it from the environment or a file.
  std::string extra_roots_pem;
};
// Process-wide; changed only by tests, before any client is made.
ClientConfig& client_config();

// What one GET came to.
struct HttpResult {
  enum Stage {
    kDone,       // head and whole body received (or the body was skipped by on_head)
    kNoHead,     // failed before a response head arrived: error holds the client error text
    kBody,       // failed while the body was read: error holds the client error text
    kStopped,    // on_data asked to stop
  };
  Stage stage = kDone;
  int status = 0;             // status of the final response (after redirects)
  std::string reason;         // reason phrase the server sent, as sent
  std::string url;            // the URL being requested when it ended (latest redirect target)
  // Client error text: "builder error" (with " for url (URL)" when the URL parsed;
  // also for a path with a "." or ".." segment), "error sending request for url (URL)",
  // "error following redirect for url (URL)" (also from https to http) for kNoHead;
  // "request or response body error for url (URL)" for kBody. No URL in it, nor
  // `url`, holds a user name or password.
  std::string error;
};

struct HttpGet {
  std::string url;
  bool no_cache = false;              // adds "Cache-Control: no-cache"
  std::optional<uint64_t> range_from; // adds "Range: bytes=N-"
  // Called once when the final head has arrived; returning false skips the body.
  std::function<bool(int status)> on_head;
  // Called once the final head is in, with the length it announces (a hint:
  // the body may end sooner or run on).
  std::function<void(uint64_t length)> on_length;
  // Called for each piece of the body, as it arrives; returning false stops the transfer.
  std::function<bool(const char* data, size_t size)> on_data;
};

// Sets the HTTP and TLS libraries up, once per process; false when that
// failed. Every client does it first; a program may call it early, on a
// thread of its own, so that its first request need not wait for it.
bool set_up_http();

// One client per operation; connections are reused between its requests and
// kept idle up to 90 seconds. A request whose reused connection closes before
// a byte of answer is sent once more on a new connection (libcurl does that).
// Redirects are followed as soon as their head is in, never from https to http.
// get() may be called from several threads at once.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResult get(const HttpGet& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "404 Not Found"; "<unknown status code>" in place of an unknown phrase.
std::string status_text(int status);
// "HTTP status client error (404 Not Found) for url (URL)" and the server-error twin.
std::string status_error_text(int status, const std::string& reason_sent, const std::string& url);

// From QUILLMARSH_UPDATE_URL, then TIDEWELL_UPDATE_URL, else the built-in
// address; a user name and password in it are dropped.
std::string base_url();
// The URL as written, without the user name and password it may carry.
std::string without_credentials(std::string_view url);
std::string blob_url(const std::string& base, const std::string& digest);

// The most a body held whole in memory may hold: a channel or other JSON
// document, a manifest, the launcher or the runtime installer. A longer one is
// a broken body, and its transfer ends there.
inline constexpr uint64_t kDocumentCeiling = uint64_t{32} << 20;
inline constexpr uint64_t kManifestCeiling = uint64_t{256} << 20;
inline constexpr uint64_t kProgramCeiling = uint64_t{512} << 20;

// "bad_response|error decoding response body": a broken or refused body.
Error bad_body();
using Decoder = std::function<bool(const Json& doc)>;
// The body of a JSON document, or one of the same three errors as get_json
// (bad_response only for a broken transfer; the caller judges the text).
Result<std::string> get_json_text(HttpClient& client, const std::string& url, uint64_t ceiling);
// A whole body in memory, for downloads where 4xx and 5xx statuses are
// errors: their body is not read. A body longer than `ceiling` ends as kBody.
HttpResult get_whole(HttpClient& client, const std::string& url, uint64_t ceiling,
                     std::string* body);
// A JSON document, or the error "unreachable|...", "http|STATUS|URL" or
// "bad_response|error decoding response body" (also when decode refuses it, or
// the body is longer than `ceiling`).
Result<Json> get_json(HttpClient& client, const std::string& url, uint64_t ceiling,
                      const DuplicatePolicy& duplicates = {}, const Decoder& accept = {});

}  // namespace qm
