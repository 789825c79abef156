// A real HTTP/1.1 server on 127.0.0.1 for tests, built on cpp-httplib.
//
//   qm::test::HttpServer server;                      // listens on a random port
//   server.route("/channels/stable.json", [](const Request&) {
//     return Response::text(200, "{}");
//   });
//   std::string url = server.url("/channels/stable.json");
//   ... server.requests()  // every request seen, with its headers
//
// Unrouted paths answer 404 unless a fallback is set. Handlers run on the
// server's own threads (many at once) and must be thread-safe. The server can
// misbehave on purpose: hold back the head, stall inside the body, close the
// connection before the announced length has been sent or without answering at
// all, or stream a body made up as it goes, as long as the handler likes.
// Waits end early when the server is destroyed, so a stalled test never holds
// up the next one.
// Give it a Tls identity (tests/support/test_ca.h) to serve HTTPS instead.
// cpp-httplib listens with a queue of 5: when more clients connect at the
// same instant, the kernel drops the rest and they retry about a second later.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string path;    // as sent, query included, not percent-decoded
  Headers headers;     // as received
  int remote_port = 0; // the client's end: equal ports mean one reused connection

  // The value of the first header of that name (any case), or "".
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

struct Response {
  int status = 200;  // the server sends the standard reason phrase for it
  Headers headers;
  std::string body;
  // Sent in place of body when set: large contents without a copy per request.
  std::shared_ptr<const std::string> shared;
  size_t from = 0;  // first byte of the content to send (range answers)

  // Misbehaviour, all measured from the start of handling the request.
  std::chrono::milliseconds delay_head{0};  // wait before sending the head
  std::optional<size_t> stall_at;           // after this many body bytes ...
  std::chrono::milliseconds stall_for{0};   // ... wait this long, then go on
  std::optional<size_t> cut_at;  // after this many body bytes, close the connection
  std::chrono::milliseconds pace{0};  // wait this long before each piece (64 KiB) of body
  bool drop = false;  // close the connection at once, without a byte of answer

  // Sent in place of body when set: asked for the piece that starts at each
  // offset in turn, it answers it (the first 64 KiB are used); an empty piece
  // ends the body. The head announces `length` when given; else the body is
  // chunked. Nothing of it is kept, so it may run to any length.
  std::function<std::string(size_t offset)> generate;
  std::optional<size_t> length;

  static Response text(int status, std::string body,
                       std::string content_type = "application/json");
  // 302 with a Location header.
  static Response redirect(const std::string& location, int status = 302);
  // The content, or the part a "Range: bytes=N-" header asks for: 206 with
  // Content-Range, or 416 when N is at or past the end; 200 without a Range.
  static Response bytes(std::shared_ptr<const std::string> content, const Request& request);
};

using Handler = std::function<Response(const Request&)>;

// A certificate and its private key, both PEM, for an HTTPS server.
struct Tls {
  std::string cert_pem;
  std::string key_pem;
};

class HttpServer {
 public:
  HttpServer();
  explicit HttpServer(const Tls& tls);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Routes match the path without its query, exactly. Safe to call while
  // serving.
  void route(const std::string& path, Handler handler);
  void fallback(Handler handler);

  int port() const;
  // "http://127.0.0.1:PORT" + path ("https://" for a TLS server).
  std::string url(const std::string& path = "") const;

  // Every request received so far, in order of arrival.
  std::vector<Request> requests() const;
  size_t request_count() const;
  void clear_requests();

  // Sleeps, but wakes when the server shuts down. Handlers may use it.
  void wait(std::chrono::milliseconds d) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::test
