/*
 * Carries each request from cpp-httplib's worker threads through handle(), which records it in the
 * shared log, picks an exact route or the fallback, and turns the handler's Response into a
 * cpp-httplib answer. That answer is an empty body, a content provider that paces, stalls or cuts
 * shared bytes, or a provider that streams a generated body. Impl owns the server, its listening
 * thread and the state the public HttpServer methods share with those threads. start() needs the
 * server object already set; stop() wakes every wait() before stopping and joining.
 */
#include "support/http_server.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>

namespace qm::test {

namespace {

// Compares whole strings case-insensitively: std::equal over two ranges is false when the lengths
// differ, so "Range" never matches "Ranges".
bool same_name(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The most a single provider call writes, so pace is spent once per piece of at most 64 KiB.
constexpr size_t kPiece = 64 * 1024;

int port_of(const sockaddr_in& a) { return ntohs(a.sin_port); }

// cpp-httplib hands handlers no socket: the connection is found among the
// process's descriptors by its two ports (the client's own end, in this same
// process, has them the other way round), and shut in both directions.
void shut_connection(int server_port, int client_port) {
  // If /proc/self/fd cannot be opened, the error lands in ec, the loop sees no entries and the
  // connection stays open.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    // Anything that is not a connected IPv4 socket fails here and is passed over: files, pipes,
    // and the listening socket, which has no peer.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
        local.sin_family != AF_INET || peer.sin_family != AF_INET)
      continue;
    if (port_of(local) == server_port && port_of(peer) == client_port) {
      // Shutting down rather than closing ends both directions while leaving the descriptor itself
      // alone, so the client reads end of stream with no answer.
      shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

}  // namespace

// Searches in arrival order, so the first of repeated headers wins; a missing header and an empty
// one both give "".
std::string Request::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (same_name(k, name)) return v;
  return "";
}

bool Request::has_header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (same_name(k, name)) return true;
  return false;
}

Response Response::text(int status, std::string body, std::string content_type) {
  Response r;
  r.status = status;
  r.headers.push_back({"Content-Type", std::move(content_type)});
  r.body = std::move(body);
  return r;
}

Response Response::redirect(const std::string& location, int status) {
  Response r;
  r.status = status;
  r.headers.push_back({"Location", location});
  return r;
}

// Answers 200 with the whole content unless the Range value starts with "bytes=" and ends in '-'.
// So "bytes=0-99" or "bytes=-5" gets everything.
Response Response::bytes(std::shared_ptr<const std::string> content, const Request& request) {
  Response r;
  r.headers.push_back({"Content-Type", "application/octet-stream"});
  std::string range = request.header("Range");
  const std::string prefix = "bytes=";
  if (range.rfind(prefix, 0) == 0 && !range.empty() && range.back() == '-') {
    // Takes the digits between "bytes=" and the final '-'. For "bytes=100-" the substring starts
    // at 6 and is 10-6-1 = 3 characters long, giving 100.
    uint64_t start = std::stoull(range.substr(prefix.size(), range.size() - prefix.size() - 1));
    if (start >= content->size()) {
      r.status = 416;
      r.headers.push_back({"Content-Range", "bytes */" + std::to_string(content->size())});
      return r;
    }
    // With 1000 bytes and "bytes=100-", the answer is 206 with "bytes 100-999/1000". Setting from
    // = 100 makes handle() send the 900 bytes from there.
    r.status = 206;
    r.from = start;
    r.headers.push_back({"Content-Range", "bytes " + std::to_string(start) + "-" +
                                              std::to_string(content->size() - 1) + "/" +
                                              std::to_string(content->size())});
  }
  r.shared = std::move(content);
  return r;
}

// lock guards routes, fallback and log, which handler threads and test calls both touch. stop_lock
// and stop_cv guard only the stopping flag, which cuts every wait short.
struct HttpServer::Impl {
  std::unique_ptr<httplib::Server> server;
  bool tls = false;
  int port = 0;
  std::thread thread;

  mutable std::mutex lock;
  std::map<std::string, Handler> routes;
  Handler fallback;
  std::vector<Request> log;

  mutable std::mutex stop_lock;
  mutable std::condition_variable stop_cv;
  bool stopping = false;

  // Returns after d or as soon as stopping is set. Once stopping is set, every later call returns
  // at once, so pace and stall waits collapse during shutdown.
  void wait(std::chrono::milliseconds d) const {
    std::unique_lock<std::mutex> l(stop_lock);
    stop_cv.wait_for(l, d, [this] { return stopping; });
  }

  void start() {
    // Idle keep-alive connections each hold a thread: leave room for clients
    // that keep several open while others stall.
    server->new_task_queue = [] { return new httplib::ThreadPool(32); };
    server->set_keep_alive_max_count(100000);
    server->set_keep_alive_timeout(30);
    server->set_tcp_nodelay(true);
    // A single catch-all GET route hands every GET to handle(), which does the exact-path routing
    // itself; only GET requests reach handle().
    server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      handle(req, res);
    });
    // Binding asks for any free port and returns the one chosen; a result of zero or less means
    // binding failed.
    port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    // listen_after_bind blocks and serves until stop(), which joins this thread.
    thread = std::thread([this] { server->listen_after_bind(); });
    // stop() does nothing until the listening loop runs: a server dropped at
    // once would otherwise never be joined.
    for (int i = 0; i < 5000 && !server->is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void stop() {
    {
      std::lock_guard<std::mutex> l(stop_lock);
      stopping = true;
    }
    stop_cv.notify_all();
    // stopping is set and every waiter is woken before server->stop(), so handlers held in wait()
    // return and their threads can finish.
    server->stop();
    if (thread.joinable()) thread.join();
  }

  void serve_generated(const Response& r, const std::string& content_type,
                       httplib::Response& hres) {
    // These are copied out of r because cpp-httplib calls the provider after handle() has
    // returned, and by then r, a local of handle(), is gone.
    auto generate = r.generate;
    auto pace = r.pace;
    auto cut_at = r.cut_at;
    // The next piece, at most `want` bytes of it; empty at the end, nothing
    // where the connection is to be cut.
    auto next = [this, generate, pace, cut_at](size_t offset,
                                               size_t want) -> std::optional<std::string> {
      // offset counts body bytes already sent. With cut_at = 1000, the call at offset 1000 gets
      // nullopt and the provider returns false.
      if (cut_at && offset >= *cut_at) return std::nullopt;
      if (pace.count() > 0) wait(pace);
      std::string piece = generate(offset);
      // Never hands out bytes past cut_at. At offset 900 with cut_at 1000 and want 65536, at most
      // 100 bytes go out.
      if (cut_at) want = std::min(want, *cut_at - offset);
      // A generator may return more than is asked. Only the first min(want, 64 KiB) bytes are
      // kept, and the next call starts where this piece ended.
      piece.resize(std::min({piece.size(), want, kPiece}));
      return piece;
    };
    if (r.length) {
      hres.set_content_provider(
          *r.length, content_type, [next](size_t offset, size_t want, httplib::DataSink& sink) {
            auto piece = next(offset, want);
            // With a known length, an empty piece or a cut makes the provider return false, which
            // ends the connection. A generated body shorter than length is cut short, not padded.
            return piece && !piece->empty() && sink.write(piece->data(), piece->size());
          });
    } else {
      hres.set_chunked_content_provider(
          content_type, [next](size_t offset, httplib::DataSink& sink) {
            auto piece = next(offset, kPiece);
            if (!piece) return false;
            // For a chunked body, only an empty piece calls sink.done() to send the last chunk. A
            // cut returns false without it, so the client sees an unterminated chunked body.
            if (piece->empty()) {
              sink.done();
              return true;
            }
            return sink.write(piece->data(), piece->size());
          });
    }
  }

  void handle(const httplib::Request& hreq, httplib::Response& hres) {
    Request req;
    req.method = hreq.method;
    req.path = hreq.target;
    req.remote_port = hreq.remote_port;
    for (const auto& [k, v] : hreq.headers) req.headers.push_back({k, v});
    Handler handler;
    {
      std::lock_guard<std::mutex> l(lock);
      // The request is logged before routing, so requests() also lists requests that were dropped
      // or answered 404.
      log.push_back(req);
      // The query is stripped before lookup: "/a?b=1" looks up "/a". When there is no '?', find
      // gives npos and substr keeps the whole path.
      auto it = routes.find(req.path.substr(0, req.path.find('?')));
      if (it != routes.end()) handler = it->second;
      else handler = fallback;
    }
    // The handler is copied under the lock but called after the lock is released, so a slow
    // handler blocks neither other requests nor route().
    Response r = handler ? handler(req) : Response::text(404, "not found", "text/plain");

    // cpp-httplib would cut the body to the request's Range on its own; the
    // handler has already answered the range it meant to.
    const_cast<httplib::Request&>(hreq).ranges.clear();

    if (r.drop) {
      // What cpp-httplib then writes goes nowhere.
      shut_connection(port, req.remote_port);
      return;
    }
    if (r.delay_head.count() > 0) wait(r.delay_head);
    hres.status = r.status;
    std::string content_type = "application/octet-stream";
    // Content-Type is held back and handed over with the content or provider; every other header
    // is copied as given. When the handler names none, the type is application/octet-stream.
    for (const auto& [k, v] : r.headers) {
      if (same_name(k, "Content-Type")) content_type = v;
      else hres.set_header(k, v);
    }
    if (r.generate) {
      serve_generated(r, content_type, hres);
      return;
    }
    // A shared content is used as is. An inline body is moved into a shared string so the
    // provider, which runs after handle() returns, can hold it.
    auto content = r.shared ? r.shared : std::make_shared<const std::string>(std::move(r.body));
    // from is clamped, so a from past the end gives an empty body instead of reading out of range.
    size_t from = std::min(r.from, content->size());
    size_t length = content->size() - from;
    if (length == 0) {
      hres.set_content("", content_type);
      return;
    }
    // This flag is shared by every call of this provider, so the stall happens once however many
    // calls pass stall_at.
    auto stalled = std::make_shared<bool>(false);
    hres.set_content_provider(
        length, content_type,
        [this, content, from, r, stalled](size_t offset, size_t want, httplib::DataSink& sink) {
          if (r.stall_at && !*stalled && offset >= *r.stall_at) {
            *stalled = true;
            wait(r.stall_for);
          }
          if (r.pace.count() > 0) wait(r.pace);
          size_t n = std::min(want, kPiece);
          if (r.stall_at && !*stalled) n = std::min(n, *r.stall_at - offset);
          if (r.cut_at) {
            if (offset >= *r.cut_at) return false;  // closes the connection
            n = std::min(n, *r.cut_at - offset);
          }
          // offset counts from the start of the sent part, so from is added back to index into the
          // whole content.
          return sink.write(content->data() + from + offset, n);
        });
  }
};

// The server must be set before start(), which configures and binds it.
HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::Server>();
  impl_->start();
}

// Reads the certificate and key from memory; if either fails to parse, the constructor throws
// before any server exists.
HttpServer::HttpServer(const Tls& tls) : impl_(std::make_unique<Impl>()) {
  BIO* cert_bio = BIO_new_mem_buf(tls.cert_pem.data(), static_cast<int>(tls.cert_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(tls.key_pem.data(), static_cast<int>(tls.key_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  if (!cert || !key) throw std::runtime_error("test server: bad certificate or key");
  auto server = std::make_unique<httplib::SSLServer>(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!server->is_valid()) throw std::runtime_error("test server: TLS setup failed");
  impl_->server = std::move(server);
  impl_->tls = true;
  impl_->start();
}

// stop() wakes every wait, ends the listening loop and joins its thread before Impl is destroyed.
HttpServer::~HttpServer() { impl_->stop(); }

// Setting a route for a path that already has one replaces the old handler.
void HttpServer::route(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> l(impl_->lock);
  impl_->routes[path] = std::move(handler);
}

void HttpServer::fallback(Handler handler) {
  std::lock_guard<std::mutex> l(impl_->lock);
  impl_->fallback = std::move(handler);
}

int HttpServer::port() const { return impl_->port; }

std::string HttpServer::url(const std::string& path) const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(impl_->port) + path;
}

// Returns a copy taken under the lock, so the caller can read it while requests keep arriving.
std::vector<Request> HttpServer::requests() const {
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->log;
}

size_t HttpServer::request_count() const {
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->log.size();
}

void HttpServer::clear_requests() {
  std::lock_guard<std::mutex> l(impl_->lock);
  impl_->log.clear();
}

void HttpServer::wait(std::chrono::milliseconds d) const { impl_->wait(d); }

}  // namespace qm::test
