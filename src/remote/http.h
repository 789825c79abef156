// The one HTTP client configuration every network operation uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qm {

// Knobs that tests shorten or extend; production always runs with the defaults.
struct ClientConfig {
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds read_timeout{60000};
  // A whole document from its request to its last byte: a server that
  // trickles one never holds the launcher longer. Manifests may be a hundred
  // times a channel's size, so they get their own.
  std::chrono::milliseconds document_deadline{60000};
  std::chrono::milliseconds manifest_deadline{600000};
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
  // The whole exchange, redirects included, ends by then however the bytes flow.
  std::optional<std::chrono::milliseconds> deadline;
  // Bytes a connection may hold unread, for a transfer held to a rate: what
  // the kernel and the client buffer arrives beyond the rate. 0: as much as
  // the system likes (always so on Windows).
  uint64_t receive_window = 0;
  // Called once when the final head has arrived; returning false skips the body.
  std::function<bool(int status)> on_head;
  // Called once the final head is in, with the length it announces (a hint:
  // the body may end sooner or run on).
  std::function<void(uint64_t length)> on_length;
  // Called for each piece of the body, as it arrives; returning false stops the transfer.
  std::function<bool(const char* data, size_t size)> on_data;
};

// A URL as the client would request it: its normal spelling (without user
// name and password) and its parts; nothing when the client would refuse it.
struct UrlParts {
  std::string url;
  std::string scheme;
  std::string host;
  std::string port;  // as written; empty when none is
  bool query = false;
  bool fragment = false;
};
std::optional<UrlParts> parse_url(const std::string& url);

// Sets the HTTP and TLS libraries up, once per process; false when that
// failed. Every client does it first; a program may call it early, on a
// thread of its own, so that its first request need not wait for it.
bool set_up_http();
// Frees what the HTTP and TLS libraries keep for the calling thread; a thread
// that made requests calls it before its last act, which may end the program.
void end_http_thread();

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

}  // namespace qm
