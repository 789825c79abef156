// The whole program: a sync killed outright, then paused with Ctrl-C, picks up
// where it stopped without fetching again what is already on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "main/settings.h"
#include "platform/platform.h"
#include "support/cli_interrupt.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "sync/records.h"
#include "sync/sync_files.h"

namespace qm {
namespace {

using test::Request;
using test::Response;

std::string content_of(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + i / 4093);
  return s;
}

TEST(SyncCliTest, KilledThenPausedThenCompleted) {
  test::TempDir tmp;
  test::ScopedHome home(tmp.path());
  fs::path dir = tmp / "game";
  Settings s = default_settings();
  s.install_dir = dir.string();
  ASSERT_TRUE((save_settings(s)).ok());

  const size_t kMiB = 1 << 20;
  auto big = std::make_shared<const std::string>(content_of(12 * kMiB));
  std::string small = "small file";
  Manifest m{"1", "Game.exe", {test::entry("Game.exe", *big), test::entry("small.dat", small)}};
  std::string big_h = m.files[0].digest.hex();
  std::string small_h = m.files[1].digest.hex();

  test::HttpServer server;
  std::string text = write_json(encode_manifest(m));
  server.route("/game/m/game.json", [text](const Request&) { return Response::text(200, text); });
  server.route("/game/blobs/" + small_h.substr(0, 2) + "/" + small_h, [small](const Request& r) {
    return Response::bytes(std::make_shared<const std::string>(small), r);
  });
  auto count = std::make_shared<std::atomic<int>>(0);
  server.route("/game/blobs/" + big_h.substr(0, 2) + "/" + big_h, [big, count](const Request& r) {
    Response out = Response::bytes(big, r);
    int n = count->fetch_add(1);
    // A slow server: the first answer stops for good after 4 MiB, the second
    // pauses for a while after 3 MiB more.
    if (n == 0) {
      out.stall_at = 4 * kMiB;
      out.stall_for = std::chrono::seconds(60);
    } else if (n == 1) {
      out.stall_at = 3 * kMiB;
      out.stall_for = std::chrono::milliseconds(1500);
    }
    return out;
  });
  setenv("QUILLMARSH_UPDATE_URL", server.url("/game").c_str(), 1);

  fs::path part = staging_dir(dir) / (big_h + ".part");
  std::string args = R"({"item":"","manifest":"m/game.json","repair":false})";
  auto interrupt = [&](uint64_t min_size, const char* signal) {
    return test::cli_interrupted({"call", "sync_item", args},
                                 {part, min_size, dir / "small.dat", signal});
  };

  // 1. Killed outright in the middle of the large content.
  test::CliRun run = interrupt(3 * kMiB, "KILL");
  EXPECT_EQ(run.code, 137) << run.out;
  uint64_t after_kill = fs::file_size(part);
  EXPECT_GE(after_kill, 3 * kMiB);
  EXPECT_EQ(test::read_file(dir / "small.dat"), small);
  EXPECT_FALSE(test::record_of(dir, ""));

  // 2. Resumed from the ".part" file, then paused with Ctrl-C.
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer holds a signal back while the receiving thread waits in a
  // raw futex, so the pause would only be seen after the job has finished.
  const bool can_pause = false;
#else
  const bool can_pause = true;
#endif
  run = interrupt(after_kill + 2 * kMiB, can_pause ? "INT" : "KILL");
  uint64_t after_pause = fs::file_size(part);
  EXPECT_GT(after_pause, after_kill);
  if (can_pause) {
    EXPECT_NE(run.out.find("{\"event\":\"sync-progress\""), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with("{\"err\":\"cancelled\"}\n")) << run.out;
    EXPECT_EQ(run.code, 1);
    auto rec = test::record_of(dir, "");
    ASSERT_TRUE(rec);  // the partial record vouches for the small file
    EXPECT_EQ(rec->version, "");
    EXPECT_EQ(rec->files.count("small.dat"), 1u);
  }

  // 3. Completed.
  auto r = platform::run_and_wait(QM_CLI_PATH, {"call", "sync_item", args}, /*capture=*/true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 0) << r->out;
  EXPECT_NE(r->out.find("{\"ok\":null}"), std::string::npos);
  EXPECT_EQ(test::read_file(dir / "Game.exe"), *big);
  EXPECT_EQ(test::record_of(dir, "")->version, "1");

  std::vector<std::string> big_ranges;
  size_t small_requests = 0;
  for (const auto& req : server.requests()) {
    if (req.path.find(big_h) != std::string::npos) big_ranges.push_back(req.header("Range"));
    if (req.path.find(small_h) != std::string::npos) ++small_requests;
  }
  EXPECT_EQ(big_ranges, (std::vector<std::string>{"", "bytes=" + std::to_string(after_kill) + "-",
                                                  "bytes=" + std::to_string(after_pause) + "-"}));
  EXPECT_EQ(small_requests, 1u);
  unsetenv("QUILLMARSH_UPDATE_URL");
}

}  // namespace
}  // namespace qm
