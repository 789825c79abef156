#include "main/sync_commands.h"

#include <gtest/gtest.h>

#include <cctype>
#include <future>

#include "main/status_commands.h"
#include "sync/sync_fixture.h"

namespace qm {
namespace {

using test::read_file;
using test::Request;
using test::Response;

// The command around the engine: the settings' folder, the environment's
// server, and one job at a time.
class SyncCommandTest : public test::SyncFixture {
 protected:
  AppState app{settings_for(dir)};

  static Settings settings_for(const fs::path& d) {
    Settings s = default_settings();
    s.install_dir = d.string();
    return s;
  }
  Reply sync(bool repair = false, const std::string& item = "") {
    return sync_item(app, host, item, "m/game.json", repair);
  }
};

TEST_F(SyncCommandTest, InstallsIntoTheSettingsFolderAndReleasesTheFlag) {
  publish("1", {{"a.dat", "a"}});
  Reply r = sync();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(read_file(dir / "a.dat"), "a");
  EXPECT_FALSE(app.busy.load());

  server.route("/game/m/game.json", [](const Request&) { return Response::text(200, "{"); });
  EXPECT_EQ(sync().error, "bad_response|error decoding response body");
  EXPECT_FALSE(app.busy.load());
}

// sync_item holds a manifest to what the last channel fetched announces of it:
// its bytes and its version.
TEST_F(SyncCommandTest, ManifestsAreTheOnesTheChannelAnnounces) {
  const std::string game = sha256_hex(write_json(encode_manifest(publish("1", {{"a.dat", "a"}}))));
  const std::string harbor =
      sha256_hex(write_json(encode_manifest(publish("3", {{"h.dat", "h"}}, "harbor", ""))));
  const std::string other = sha256_hex("another manifest");
  std::string upper = game;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto with_game = [](Json digest, const char* version = "1") {
    Json c = {{"version", version}, {"manifest", "m/game.json"}};
    if (!digest.is_null()) c["manifest_sha256"] = digest;
    return c;
  };
  auto with_pack = [](Json digest, const char* version = "3") {
    Json p = {{"id", "harbor"}, {"version", version}, {"manifest", "m/harbor.json"}};
    if (!digest.is_null()) p["manifest_sha256"] = digest;
    return Json{{"packs", Json::array({p})}};
  };
  struct Case {
    const char* name;
    Json channel;
    std::string item, error;
  } cases[] = {
      {"the game's digest matches", with_game(game), "", "ok"},
      {"no digest", with_game(nullptr), "", "ok"},
      {"another digest", with_game(other), "", "bad_manifest|sha256"},
      {"the digest in capitals", with_game(upper), "", "bad_manifest|sha256"},
      {"not a digest", with_game("x"), "", "bad_manifest|sha256"},
      {"a digest of another manifest",
       {{"version", "1"}, {"manifest", "m/old.json"}, {"manifest_sha256", other}}, "", "ok"},
      {"the pack's digest matches", with_pack(harbor), "harbor", "ok"},
      {"another digest for the pack", with_pack(other), "harbor", "bad_manifest|sha256"},
      {"the game's digest is not the pack's", with_game(other), "harbor", "ok"},
      {"another version", with_game(nullptr, "2"), "", "bad_manifest|version"},
      {"the version in other spelling", with_game(nullptr, "1.0"), "", "bad_manifest|version"},
      {"another version, the digest right", with_game(game, "2"), "", "bad_manifest|version"},
      {"another version of the pack", with_pack(nullptr, "4"), "harbor", "bad_manifest|version"},
      {"another version of a manifest the channel does not name",
       {{"version", "2"}, {"manifest", "m/old.json"}}, "", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = write_json(c.channel);
    server.route("/game/channels/stable.json", [text](const Request&) { return Response::text(200, text); });
    ASSERT_TRUE(fetch_channel(app).ok);
    std::string manifest = c.item.empty() ? "m/game.json" : "m/" + c.item + ".json";
    Reply r = sync_item(app, host, c.item, manifest, false);
    EXPECT_EQ(r.ok ? "ok" : r.error, c.error);
  }
}

// The mirrors are the fetched channel's, for the manifests it names.
TEST_F(SyncCommandTest, ContentsComeFromTheFetchedChannelsMirrors) {
  test::HttpServer mirror;
  for (const auto& [item, content] : {std::pair{"game", "a"}, std::pair{"harbor", "h"}}) {
    publish("1", {{std::string(content) + ".dat", content}}, item, "");
    server.route(blob_path(content), [](const Request&) { return Response::text(404, "no"); });
    auto shared = std::make_shared<const std::string>(content);
    mirror.route(blob_path(content), [shared](const Request& r) { return Response::bytes(shared, r); });
  }
  EXPECT_EQ(sync().error, "download_failed|a.dat|HTTP 404 Not Found");

  Json channel = {{"version", "1"},
                  {"manifest", "m/game.json"},
                  {"packs", {{{"id", "harbor"}, {"version", "1"}, {"manifest", "m/harbor.json"}}}},
                  {"mirrors", {"ftp://left.out/game", mirror.url("/game")}}};
  std::string text = write_json(channel);
  server.route("/game/channels/stable.json", [text](const Request&) { return Response::text(200, text); });
  ASSERT_TRUE(fetch_channel(app).ok);
  Reply game = sync();
  EXPECT_TRUE(game.ok) << game.error;
  Reply harbor = sync_item(app, host, "harbor", "m/harbor.json", false);
  EXPECT_TRUE(harbor.ok) << harbor.error;
  EXPECT_EQ(read_file(dir / "a.dat"), "a");
  EXPECT_EQ(read_file(dir / "h.dat"), "h");
  // A manifest the channel does not name gets no mirrors.
  publish("2", {{"a.dat", "a"}, {"b.dat", "b"}}, "other", "");
  server.route(blob_path("b"), [](const Request&) { return Response::text(404, "no"); });
  mirror.route(blob_path("b"), [](const Request& r) {
    return Response::bytes(std::make_shared<const std::string>("b"), r);
  });
  EXPECT_EQ(sync_item(app, host, "", "m/other.json", false).error,
            "download_failed|b.dat|HTTP 404 Not Found");
}

TEST_F(SyncCommandTest, BusyRules) {
  std::string big(400000, 'b');
  publish("1", {{"big.bin", big}});
  auto shared = std::make_shared<const std::string>(big);
  std::promise<void> started;
  auto started_once = std::make_shared<std::atomic<bool>>(false);
  server.route(blob_path(big), [&, shared, started_once](const Request& req) {
    if (!started_once->exchange(true)) started.set_value();
    Response r = Response::bytes(shared, req);
    r.delay_head = std::chrono::milliseconds(300);
    return r;
  });
  auto first = std::async(std::launch::async, [&] { return sync(); });
  started.get_future().wait();
  EXPECT_EQ(sync().error, "busy");
  EXPECT_EQ(sync(false, "Bad.Id").error, "bad_manifest|pack");
  EXPECT_TRUE(app.busy.load());
  Reply r = first.get();
  EXPECT_TRUE(r.ok) << r.error;  // the first job was not disturbed
  EXPECT_FALSE(app.busy.load());
  EXPECT_EQ(read_file(dir / "big.bin"), big);

  app.busy = true;
  EXPECT_EQ(sync(false, "Bad.Id").error, "bad_manifest|pack");
  EXPECT_TRUE(app.busy.load());
}

}  // namespace
}  // namespace qm
