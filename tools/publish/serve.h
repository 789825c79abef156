// Serves a server folder over HTTP for local testing, with range requests.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace qm {

class TreeServer {
 public:
  // Called once per request from the server's threads: "GET /path 206 bytes=10-".
  using Log = std::function<void(const std::string& line)>;

  TreeServer(std::filesystem::path root, Log log);
  ~TreeServer();
  TreeServer(const TreeServer&) = delete;
  TreeServer& operator=(const TreeServer&) = delete;

  // Binds the address; port 0 takes any free port. Answers the port.
  Result<int> bind(const std::string& host, int port);
  // Answers requests until the process ends.
  void run();
  // Answers requests on a thread of its own until stop(); returns once it accepts.
  void start();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm
