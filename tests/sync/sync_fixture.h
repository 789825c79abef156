// A sync job against a real server on 127.0.0.1: publishes builds, runs
// `sync_item` and records the events it sends.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/host.h"
#include "main/reply.h"
#include "remote/manifest.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "sync/records.h"
#include "sync/sync_files.h"
#include "sync/sync_job.h"

namespace qm::test {

// Keeps every event the job emits, in order; the lock lets the test read or clear them while emit
// may be called at the same time, and request_exit does nothing.
class RecordingHost : public Host {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back({event, payload});
  }
  void request_exit() override {}
  // Returns a copy taken under the lock, so the caller can walk it while more events keep
  // arriving.
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    events_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events_;
};

using Files = std::vector<std::pair<std::string, std::string>>;  // path, content

// Each test gets its own temporary home, a local server, and an install folder at tmp/game that is
// not created here; stop is the flag handed to run_sync.
class SyncFixture : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedHome home{tmp.path()};
  fs::path dir = tmp / "game";
  HttpServer server;
  std::atomic<bool> stop{false};
  RecordingHost host;

  // Resets the shared sync config, then shortens retry pauses to 1 ms, reports progress every 20
  // ms and claims 2^50 bytes free, so disk checks pass unless a test sets free_space itself.
  void SetUp() override {
    setenv("QUILLMARSH_UPDATE_URL", server.url("/game").c_str(), 1);
    SyncConfig& config = sync_config();
    config = SyncConfig{};
    config.retry_pauses.fill(std::chrono::milliseconds(1));
    config.progress_period = std::chrono::milliseconds(20);
    config.free_space = [](const fs::path&) { return std::optional<uint64_t>(1ull << 50); };
  }
  void TearDown() override {
    unsetenv("QUILLMARSH_UPDATE_URL");
    // Restores the defaults so one test's overrides never reach the next.
    sync_config() = SyncConfig{};
  }

  // Serves the manifest at /game/m/<name>.json and every content by digest.
  Manifest publish(const std::string& version, const Files& files, const std::string& name = "game",
                   const std::string& exe = "Game.exe") {
    // Files go into the manifest in the given order, repeats included; each content is also served
    // at its digest path.
    Manifest m{version, exe, {}};
    for (const auto& [p, content] : files) {
      m.files.push_back(entry(p, content));
      serve_blob(content);
    }
    std::string text = write_json(encode_manifest(m));
    server.route("/game/m/" + name + ".json",
                 [text](const Request&) { return Response::text(200, text); });
    return m;
  }

  void serve_blob(const std::string& content) {
    auto shared = std::make_shared<const std::string>(content);
    server.route(blob_path(content),
                 [shared](const Request& r) { return Response::bytes(shared, r); });
  }

  // For a digest whose hex starts "ab", the path is /game/blobs/ab/ followed by the full hex.
  static std::string blob_path(const std::string& content) {
    std::string h = sha256_hex(content);
    return "/game/blobs/" + h.substr(0, 2) + "/" + h;
  }

  std::vector<Request> requests_for(const std::string& content) {
    std::vector<Request> out;
    for (auto& r : server.requests())
      if (r.path == blob_path(content)) out.push_back(r);
    return out;
  }
  size_t blob_requests() {
    size_t n = 0;
    // A prefix test: manifest fetches are not counted.
    for (auto& r : server.requests()) n += r.path.rfind("/game/blobs/", 0) == 0;
    return n;
  }

  fs::path part_of(const std::string& content) {
    return staging_dir(dir) / (sha256_hex(content) + ".part");
  }

  Reply sync(bool repair = false, const std::string& item = "", const std::string& name = "game") {
    // Cleared first, so a cancel left from an earlier run cannot end this one.
    stop.store(false);
    SyncRequest request{dir, server.url("/game"), item, "m/" + name + ".json", repair};
    return Reply::from(run_sync(request, stop, host));
  }

  void expect_installed(const Files& files) {
    // Each path is resolved through path_inside and its result dereferenced, so every path given
    // must be one it accepts.
    for (const auto& [p, content] : files) EXPECT_EQ(read_file(*path_inside(dir, p)), content) << p;
  }
};

}  // namespace qm::test
