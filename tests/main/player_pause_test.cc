// Ctrl-C during "quillmarsh-cli install" pauses it; the next install resumes
// the content where it stopped instead of fetching it again.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "main/settings.h"
#include "base/sha256.h"
#include "platform/platform.h"
#include "remote/manifest.h"
#include "support/cli_interrupt.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "sync/records.h"
#include "sync/sync_files.h"

namespace qm {
namespace {

using test::Request;
using test::Response;

TEST(PlayerPause, CtrlCPausesAndTheNextInstallResumes) {
  test::TempDir tmp;
  test::ScopedHome home(tmp.path());
  fs::path dir = tmp / "Quillmarsh";
  Settings s = default_settings();
  s.install_dir = dir.string();
  ASSERT_TRUE((save_settings(s)).ok());

  const size_t kMiB = 1 << 20;
  // Eight MiB of patterned bytes, so a resumed file joined at the wrong offset would fail the
  // hash.
  auto big = std::make_shared<std::string>(8 * kMiB, '\0');
  for (size_t i = 0; i < big->size(); ++i) (*big)[i] = static_cast<char>(i * 7 + i / 1009);
  std::string h = sha256_hex(*big);
  // The manifest lists one file, Game, with the blob's size and digest, and the channel points to
  // that manifest.
  Manifest m{"1", "Game", {{"Game", big->size(), sha256_digest(*big)}}};
  std::string manifest = write_json(encode_manifest(m));
  std::string channel = R"({"version":"1","manifest":"m/game.json","size":)" + std::to_string(big->size()) + "}";

  test::HttpServer server;
  server.route("/channels/stable.json", [channel](const Request&) { return Response::text(200, channel); });
  server.route("/m/game.json", [manifest](const Request&) { return Response::text(200, manifest); });
  auto count = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<const std::string> content = big;
  // The blob lives under its hex hash, in a folder named by the hash's first two digits.
  server.route("/blobs/" + h.substr(0, 2) + "/" + h, [content, count](const Request& r) {
    Response out = Response::bytes(content, r);
    // The first answer halts for a while partway, so that Ctrl-C lands mid-content.
    // (A stop is seen when bytes flow again: keep the halt short.)
    if (count->fetch_add(1) == 0) {
      out.stall_at = 3 * kMiB;
      out.stall_for = std::chrono::seconds(2);
    }
    return out;
  });
  // Points the CLI at the local server; the variable is unset at the end.
  setenv("QUILLMARSH_UPDATE_URL", server.url().c_str(), 1);

  fs::path part = staging_dir(dir) / (h + ".part");
  test::CliRun paused = test::cli_interrupted({"install"}, {part, 2 * kMiB});
  // 130 is the shell's code for a process ended by SIGINT: 128 plus signal 2.
  EXPECT_EQ(paused.code, 130) << paused.out;
  const std::string pause_text =
      "Pause: The download picks up where it stopped (run quillmarsh-cli install again).\n";
  EXPECT_TRUE(paused.out.ends_with(pause_text)) << paused.out;
  uint64_t kept = fs::file_size(part);
  // The part file must keep at least the 2 MiB that cli_interrupted was given.
  EXPECT_GE(kept, 2 * kMiB);
  // No record with a version may exist yet, since a paused first install is not installed.
  EXPECT_FALSE(test::record_of(dir, "") && !test::record_of(dir, "")->version.empty());

  auto resumed = platform::run_and_wait(QM_CLI_PATH, {"install"}, /*capture=*/true);
  ASSERT_TRUE(resumed.ok()) << resumed.error().text();
  EXPECT_EQ(resumed->exit_code, 0) << resumed->out << resumed->err;
  EXPECT_EQ(test::read_file(dir / "Game"), *big);
  std::vector<std::string> ranges;
  for (const Request& r : server.requests())
    if (r.path.rfind("/blobs/", 0) == 0) ranges.push_back(r.header("Range"));
  ASSERT_EQ(ranges.size(), 2u);
  // The second request resumes from the kept size, for example bytes=3145728- when 3 MiB were
  // kept.
  EXPECT_EQ(ranges[1], "bytes=" + std::to_string(kept) + "-");
  unsetenv("QUILLMARSH_UPDATE_URL");
}

}  // namespace
}  // namespace qm
