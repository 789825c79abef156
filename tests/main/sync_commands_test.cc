#include "main/sync_commands.h"

#include <gtest/gtest.h>

#include <future>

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
