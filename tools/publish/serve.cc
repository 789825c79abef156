/*
 * Serves a folder's files over HTTP with cpp-httplib. bind resolves the root to its real path and
 * mounts it at "/". A pre-routing check answers 404 for any request path that resolves outside
 * that root, so the mount never sees such a path. Each answered request is logged as method, path,
 * status and any Range header. bind must come before run or start; run blocks the caller, start
 * listens on a thread of its own that stop joins, and the destructor calls stop.
 */
#include "publish/serve.h"

#include <chrono>
#include <thread>

#include <httplib.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

// True when the request path names something inside root once every link is
// followed, so neither ".." nor a symbolic link reaches outside the tree.
bool inside(const fs::path& root, const std::string& request_path) {
  // Only absolute request paths without an embedded NUL are considered.
  if (request_path.empty() || request_path[0] != '/') return false;
  if (request_path.find('\0') != std::string::npos) return false;
  // lexically_normal folds "a/../b" to "b"; a ".." left after that climbs above root, as "/../x"
  // becomes "../x".
  fs::path rel = fs::path(request_path.substr(1)).lexically_normal();
  for (const auto& name : rel)
    if (name == "..") return false;
  std::error_code ec;
  // Following links in the existing part of the path makes a link that points outside root give a
  // path outside root.
  fs::path real = fs::weakly_canonical(root / rel, ec);
  if (ec) return false;
  fs::path back = real.lexically_relative(root);
  return !back.empty() && *back.begin() != "..";
}

}  // namespace

struct TreeServer::Impl {
  fs::path root;
  Log log;
  httplib::Server server;
  std::thread thread;
};

TreeServer::TreeServer(fs::path root, Log log) : impl_(std::make_unique<Impl>()) {
  impl_->root = std::move(root);
  impl_->log = std::move(log);
  auto& s = impl_->server;
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Unhandled passes the request on to the mount point; anything else ends here as 404.
    if (inside(impl_->root, req.path)) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 404;
    return httplib::Server::HandlerResponse::Handled;
  });
  s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    if (!impl_->log) return;
    std::string line = req.method + " " + req.path + " " + std::to_string(res.status);
    if (req.has_header("Range")) line += " " + req.get_header_value("Range");
    impl_->log(line);
  });
}

TreeServer::~TreeServer() { stop(); }

Result<int> TreeServer::bind(const std::string& host, int port) {
  // Links are followed once here, so the confinement check compares like with like.
  std::error_code ec;
  fs::path real = fs::canonical(impl_->root, ec);
  if (ec || !fs::is_directory(real, ec))
    return Error::coded(impl_->root.string() + " is not a folder");
  // inside() compares against this resolved root from now on.
  impl_->root = real;
  auto& s = impl_->server;
  s.set_mount_point("/", real.string());
  // bind_to_any_port answers the port or a negative number; bind_to_port's bool becomes port or
  // -1.
  int bound = port == 0 ? s.bind_to_any_port(host) : (s.bind_to_port(host, port) ? port : -1);
  if (bound < 0) return Error::coded("cannot listen on " + host + " port " + std::to_string(port));
  return bound;
}

void TreeServer::run() { impl_->server.listen_after_bind(); }

void TreeServer::start() {
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  for (int i = 0; i < 500 && !impl_->server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TreeServer::stop() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace qm
