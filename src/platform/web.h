// GET requests through the system's own HTTP client, for the Windows build
// (WinHTTP; web_windows.cc). The launcher's client rules (redirects, ceilings,
// error texts) stay in remote/; this is only the door to the system.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

struct WebOptions {
  std::string user_agent;
  // The proxy ("HOST:PORT"), empty for none, and the hosts reached directly
  // (";" between them, "*" for all). One proxy a session: Wine reads no
  // per-scheme list.
  std::string proxy;
  std::string bypass;
  std::chrono::milliseconds connect_timeout{15000};
  // PEM certificates: the only roots a server's chain may lead to (https).
  std::string roots_pem;
};

struct WebTarget {
  bool https = false;
  std::string host;  // without brackets for IPv6
  uint16_t port = 0;
  std::string path;  // path and query, as sent
};

class WebResponse;

// One session: its connections are kept for the requests after. Requests may
// be sent from several threads at once.
class WebSession {
 public:
  // Throws std::runtime_error("http client") when the system refuses one.
  explicit WebSession(const WebOptions& options);
  ~WebSession();
  WebSession(const WebSession&) = delete;
  WebSession& operator=(const WebSession&) = delete;

  // Sends a GET with these header lines and waits up to `wait` for its head;
  // nothing when no head came (connection, TLS, trust or time-out).
  std::unique_ptr<WebResponse> get(const WebTarget& target, const std::vector<std::string>& headers,
                                   std::chrono::milliseconds wait);

 private:
  void* connection(const WebTarget& target);
  bool trusted(void* request, const std::string& host);

  WebOptions options_;
  void* session_ = nullptr;      // HINTERNET
  void* roots_ = nullptr;        // HCERTSTORE
  void* chain_engine_ = nullptr; // HCERTCHAINENGINE
  std::mutex lock_;
  std::map<std::string, void*> connections_;  // "host:port" -> HINTERNET
};

class WebResponse {
 public:
  explicit WebResponse(void* request) : request_(request) {}
  ~WebResponse();
  WebResponse(const WebResponse&) = delete;
  WebResponse& operator=(const WebResponse&) = delete;

  int status() const;
  std::string reason() const;
  std::optional<std::string> header(const char* name) const;
  // A piece of the body into buf: its size, 0 at the end, nothing on failure
  // or when no byte came within `wait`.
  std::optional<size_t> read(char* buf, size_t capacity, std::chrono::milliseconds wait);

 private:
  void* request_;  // HINTERNET
};

}  // namespace qm::platform
