// The whole road on 127.0.0.1: publish a game and two packs, serve them,
// install with the player commands, publish an update, install again, and see
// that only what changed was downloaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "base/sha256.h"
#include "platform/platform.h"
#include "publish/build.h"
#include "publish/failure.h"
#include "publish/channel_edit.h"
#include "publish/serve.h"
#include "support/cli_run.h"
#include "support/temp_dir.h"
#include "tools/publish_options.h"
#include "sync/records.h"
#include "sync/sync_files.h"

namespace qm {
namespace {

using test::read_file;
using test::write_file;
using test::cli;
using test::CliRun;
using test::has;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    if (old) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(srv_);
    server_ = std::make_unique<TreeServer>(srv_, [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      log_.push_back(line);
    });
    Result<int> bound = server_->bind("127.0.0.1", 0);
    int port = bound.ok() ? *bound : -1;
    ASSERT_GT(port, 0) << bound.error().text();
    server_->start();
    url_ = std::make_unique<ScopedEnv>("QUILLMARSH_UPDATE_URL", "http://127.0.0.1:" + std::to_string(port));
  }
  void TearDown() override { server_->stop(); }

  void publish_game(const std::string& version) {
    auto r = publish_build(test::build_options(tmp_ / ("game-" + version), srv_, version, "", "SampleGame"));
    ASSERT_TRUE(r.ok()) << failure_text(r.error());
    edit([&](Channel& c) { return set_game(c, srv_, r->manifest_path); });
  }
  void publish_pack(const std::string& id, bool is_default) {
    auto r = publish_build(test::build_options(tmp_ / id, srv_, "1", id));
    ASSERT_TRUE(r.ok()) << failure_text(r.error());
    PackEdit e{id, r->manifest_path, {{"en", "The " + id}}, {}, is_default};
    edit([&](Channel& c) { return set_pack(c, srv_, e); });
  }
  template <class F>
  void edit(F f) {
    auto loaded = load_channel(srv_, "stable");
    ASSERT_TRUE(loaded.ok());
    Channel c = *loaded;
    ASSERT_TRUE(f(c).ok());
    ASSERT_TRUE(save_channel(srv_, "stable", c).ok());
  }

  // The digests of the blobs downloaded since the last call.
  std::multiset<std::string> blobs_fetched() {
    std::lock_guard<std::mutex> lock(mu_);
    std::multiset<std::string> out;
    for (const auto& line : log_) {
      if (line.rfind("GET /blobs/", 0) != 0) continue;
      out.insert(line.substr(std::string("GET /blobs/xx/").size(), 64));
    }
    log_.clear();
    return out;
  }

  test::TempDir tmp_;
  test::ScopedHome home_{tmp_ / "home"};
  fs::path srv_ = tmp_ / "srv";
  fs::path dir_ = tmp_ / "games" / "Quillmarsh";
  std::unique_ptr<TreeServer> server_;
  std::unique_ptr<ScopedEnv> url_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

TEST_F(RoundTrip, InstallThenUpdateDownloadsOnlyWhatChanged) {
  const std::string common(300 * 1024, 'c');
  fs::create_directories(tmp_ / "game-1.0.0");
  fs::copy_file(QM_SAMPLE_GAME_PATH, tmp_ / "game-1.0.0/SampleGame");
  write_file(tmp_ / "game-1.0.0/version.txt", "1.0.0");
  write_file(tmp_ / "game-1.0.0/Data/common.pak", common);
  write_file(tmp_ / "game-1.0.0/Data/level.pak", "level one");
  write_file(tmp_ / "harbor/Packs/harbor/harbor.dat", "harbor");
  write_file(tmp_ / "market/Packs/market/market.dat", "market");
  publish_game("1.0.0");
  publish_pack("harbor", true);
  publish_pack("market", false);

  ASSERT_EQ(cli({"set-dir", (tmp_ / "games").string()}).code, 0);
  CliRun install = cli({"install"});
  ASSERT_EQ(install.code, 0) << install.out << install.err;
  EXPECT_TRUE(has(install.out, "The harbor (2/2)\n")) << install.out;
  EXPECT_FALSE(has(install.out, "\r")) << install.out;  // not a terminal: no bar
  EXPECT_TRUE(has(install.out, "Up to date: Quillmarsh 1.0.0")) << install.out;

  EXPECT_EQ(read_file(dir_ / "Data/common.pak"), common);
  EXPECT_EQ(read_file(dir_ / "Packs/harbor/harbor.dat"), "harbor");  // the server's default
  EXPECT_FALSE(fs::exists(dir_ / "Packs/market"));
  auto game = test::record_of(dir_, "");
  ASSERT_TRUE(game);
  EXPECT_EQ(game->version, "1.0.0");
  EXPECT_EQ(game->exe, "SampleGame");
  EXPECT_EQ(game->files.size(), 4u);
  EXPECT_EQ(game->files["Data/level.pak"].digest, sha256_digest("level one"));
  ASSERT_TRUE(test::record_of(dir_, "harbor"));
  EXPECT_EQ(blobs_fetched().size(), 5u);  // each content once

  // The update changes one data file and the version; the rest stays.
  fs::create_directories(tmp_ / "game-1.1.0");
  fs::copy_file(QM_SAMPLE_GAME_PATH, tmp_ / "game-1.1.0/SampleGame");
  write_file(tmp_ / "game-1.1.0/version.txt", "1.1.0");
  write_file(tmp_ / "game-1.1.0/Data/common.pak", common);
  write_file(tmp_ / "game-1.1.0/Data/level.pak", "level one, fixed");
  publish_game("1.1.0");
  write_file(tmp_ / "Launcher", "a newer launcher");
  edit([&](Channel& c) { return set_launcher(c, srv_, tmp_ / "Launcher", "1.0.8"); });

  CliRun status = cli({"status"});
  EXPECT_EQ(status.code, 0);
  EXPECT_TRUE(has(status.out, "Update available: Quillmarsh")) << status.out;
  EXPECT_TRUE(has(status.out, "Launcher 1.0.8 is published")) << status.out;
  CliRun update = cli({"install"});
  ASSERT_EQ(update.code, 0) << update.out << update.err;
  EXPECT_EQ(blobs_fetched(),
            (std::multiset<std::string>{sha256_hex("1.1.0"), sha256_hex("level one, fixed")}));
  EXPECT_EQ(read_file(dir_ / "Data/level.pak"), "level one, fixed");
  EXPECT_EQ(test::record_of(dir_, "")->version, "1.1.0");
  CliRun again = cli({"install"});
  EXPECT_EQ(again.code, 0);
  EXPECT_TRUE(has(again.out, "Up to date")) << again.out;
  EXPECT_TRUE(blobs_fetched().empty());

  // Pack choices: one more, one less.
  CliRun add = cli({"pack", "add", "market"});
  ASSERT_EQ(add.code, 0) << add.out << add.err;
  CliRun with_market = cli({"install"});
  ASSERT_EQ(with_market.code, 0) << with_market.out << with_market.err;
  EXPECT_EQ(read_file(dir_ / "Packs/market/market.dat"), "market");
  EXPECT_EQ(blobs_fetched(), (std::multiset<std::string>{sha256_hex("market")}));
  CliRun packs = cli({"packs"});
  EXPECT_TRUE(has(packs.out, "[x] harbor  The harbor  1  6 B  (Installed)")) << packs.out;
  CliRun remove = cli({"pack", "remove", "harbor", "--yes"});
  ASSERT_EQ(remove.code, 0) << remove.out << remove.err;
  EXPECT_FALSE(fs::exists(dir_ / "Packs/harbor"));
  EXPECT_FALSE(test::record_of(dir_, "harbor"));

  // A damaged file is found and mended by a repair, and only it is fetched.
  write_file(dir_ / "Data/common.pak", "damaged");
  CliRun repair = cli({"repair"});
  ASSERT_EQ(repair.code, 0) << repair.out << repair.err;
  EXPECT_EQ(read_file(dir_ / "Data/common.pak"), common);
  EXPECT_EQ(blobs_fetched(), (std::multiset<std::string>{sha256_hex(common)}));

  // Uninstalling keeps the player's own files.
  write_file(dir_ / "Saves/slot1.sav", "mine");
  ASSERT_EQ(cli({"uninstall", "--yes"}).code, 0);
  EXPECT_FALSE(fs::exists(dir_ / "Data/common.pak"));
  EXPECT_EQ(read_file(dir_ / "Saves/slot1.sav"), "mine");
}

TEST_F(RoundTrip, PlayStartsTheInstalledGameInItsFolder) {
  fs::create_directories(tmp_ / "game-2.0.0");
  fs::copy_file(QM_SAMPLE_GAME_PATH, tmp_ / "game-2.0.0/SampleGame");
  write_file(tmp_ / "game-2.0.0/version.txt", "2.0.0");
  publish_game("2.0.0");
  ASSERT_EQ(cli({"set-dir", (tmp_ / "games").string()}).code, 0);
  ASSERT_EQ(cli({"install"}).code, 0);
  CliRun play = cli({"play"});
  ASSERT_EQ(play.code, 0) << play.out << play.err;
  // The game runs on its own; give it a bounded while to leave its line.
  fs::path log = dir_ / "Saves/sample_game.log";
  for (int i = 0; i < 100 && read_file(log).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(has(read_file(log), "started version 2.0.0")) << read_file(log);
}

TEST_F(RoundTrip, ErrorsAreShownWithTheScreensTexts) {
  ASSERT_EQ(cli({"set-dir", (tmp_ / "games").string()}).code, 0);
  // Nothing published yet: the channel itself is missing.
  CliRun offline = cli({"install"});
  EXPECT_EQ(offline.code, 1);
  EXPECT_TRUE(has(offline.err, "Something went wrong: The server answered 404 Not Found.")) << offline.err;

  fs::create_directories(tmp_ / "game-1.0.0");
  write_file(tmp_ / "game-1.0.0/SampleGame", "program");
  publish_game("1.0.0");
  // A broken build, announced as it is.
  const std::string broken_manifest = R"({"version":"1.0.0","exe":"../x","files":[]})";
  write_file(srv_ / "manifests/game-1.0.0.json", broken_manifest);
  edit([&](Channel& c) {
    c.manifest_sha256 = sha256_hex(broken_manifest);
    return Error();
  });
  CliRun broken = cli({"install"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_TRUE(has(broken.err, "The published build is invalid (exe).")) << broken.err;

  CliRun play = cli({"play"});
  EXPECT_EQ(play.code, 1);
  EXPECT_TRUE(has(play.err, "The game is not installed.")) << play.err;
  CliRun bad = cli({"pack", "add", "Nope"});
  EXPECT_EQ(bad.code, 1);
  CliRun usage = cli({"pack"});
  EXPECT_EQ(usage.code, 2);
}

}  // namespace
}  // namespace qm
