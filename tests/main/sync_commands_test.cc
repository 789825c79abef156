/*
 * Tests the commands layered over the sync engine. sync_item installs into the folder from the
 * app's settings, holds a busy flag so only one job runs at a time, checks a manifest against the
 * digest and version that the last fetched channel announces, and downloads from that channel's
 * mirrors. The fixture supplies the HTTP server, the host and the install folder. fetch_channel
 * stores a channel in the app, and later sync_item calls consult it. UnreadableFiles installs a
 * game and a pack, then checks that a FIFO or a broken install record makes commands answer with
 * an error at once and leaves the disk as it was.
 */
#include "main/sync_commands.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <future>
#include <map>

#include "main/accepted_channels.h"
#include "main/launch.h"
#include "main/settings.h"
#include "main/status_commands.h"
#include "sync/sync_fixture.h"

namespace qm {
namespace {

using test::read_file;
using test::write_file;
using test::Request;
using test::Response;

// The command around the engine: the settings' folder, the environment's
// server, and one job at a time.
class SyncCommandTest : public test::SyncFixture {
 protected:
  // Initialized after the base fixture, so dir already exists and becomes the settings' install
  // folder.
  AppState app{settings_for(dir)};

  static Settings settings_for(const fs::path& d) {
    Settings s = default_settings();
    s.install_dir = d.string();
    return s;
  }
  // An empty item means the game itself.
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

  // A manifest that is not JSON fails the job, and the busy flag is still released.
  server.route("/game/m/game.json", [](const Request&) { return Response::text(200, "{"); });
  EXPECT_EQ(sync().error, "bad_response|error decoding response body");
  EXPECT_FALSE(app.busy.load());
}

// sync_item holds a manifest to what the last channel fetched announces of it:
// its bytes and its version.
TEST_F(SyncCommandTest, ManifestsAreTheOnesTheChannelAnnounces) {
  // The digest of exactly the bytes the server serves for the manifest: the encoded manifest
  // written as JSON.
  const std::string game = sha256_hex(write_json(encode_manifest(publish("1", {{"a.dat", "a"}}))));
  const std::string harbor =
      sha256_hex(write_json(encode_manifest(publish("3", {{"h.dat", "h"}}, "harbor", ""))));
  const std::string other = sha256_hex("another manifest");
  std::string upper = game;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A channel naming m/game.json at this version; a null digest leaves manifest_sha256 out.
  auto with_game = [](Json digest, const char* version = "1") {
    Json c = {{"version", version}, {"manifest", "m/game.json"}};
    if (!digest.is_null()) c["manifest_sha256"] = digest;
    return c;
  };
  // A channel with only the harbor pack.
  auto with_pack = [](Json digest, const char* version = "3") {
    Json p = {{"id", "harbor"}, {"version", version}, {"manifest", "m/harbor.json"}};
    if (!digest.is_null()) p["manifest_sha256"] = digest;
    return Json{{"packs", Json::array({p})}};
  };
  // The digest must match exactly in lowercase, and versions are compared as written ("1.0" is not
  // "1"). A version mismatch is reported even when the digest is right. An entry for another
  // manifest path, or the game's entry when syncing a pack, does not apply.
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
    // Each case serves its own channel, which fetch_channel stores in app before the sync.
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
    // The main server refuses every blob, so a successful download can only have come from the
    // mirror.
    server.route(blob_path(content), [](const Request&) { return Response::text(404, "no"); });
    auto shared = std::make_shared<const std::string>(content);
    mirror.route(blob_path(content), [shared](const Request& r) { return Response::bytes(shared, r); });
  }
  // Before any channel names the mirror, the download fails on the main server's 404.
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
  // The manifest m/other.json is not named by the channel, so b.dat is tried only on the main
  // server and fails.
  EXPECT_EQ(sync_item(app, host, "", "m/other.json", false).error,
            "download_failed|b.dat|HTTP 404 Not Found");
}

TEST_F(SyncCommandTest, BusyRules) {
  // Large enough, with a 300 ms delay before each reply's head, to keep the first job running
  // while the other calls are made.
  std::string big(400000, 'b');
  publish("1", {{"big.bin", big}});
  auto shared = std::make_shared<const std::string>(big);
  std::promise<void> started;
  auto started_once = std::make_shared<std::atomic<bool>>(false);
  server.route(blob_path(big), [&, shared, started_once](const Request& req) {
    // exchange lets only the first request fulfil the promise; a second set_value would throw.
    if (!started_once->exchange(true)) started.set_value();
    Response r = Response::bytes(shared, req);
    r.delay_head = std::chrono::milliseconds(300);
    return r;
  });
  auto first = std::async(std::launch::async, [&] { return sync(); });
  started.get_future().wait();
  EXPECT_EQ(sync().error, "busy");
  // A malformed pack id is refused before the busy check, and that refusal does not clear the flag
  // the first job holds.
  EXPECT_EQ(sync(false, "Bad.Id").error, "bad_manifest|pack");
  EXPECT_TRUE(app.busy.load());
  Reply r = first.get();
  EXPECT_TRUE(r.ok) << r.error;  // the first job was not disturbed
  EXPECT_FALSE(app.busy.load());
  EXPECT_EQ(read_file(dir / "big.bin"), big);

  // With the flag set by hand, the bad id still gets its own error and the flag stays set.
  app.busy = true;
  EXPECT_EQ(sync(false, "Bad.Id").error, "bad_manifest|pack");
  EXPECT_TRUE(app.busy.load());
}

// Files a player or another program may have replaced: a FIFO at any of them
// is answered at once, never waited on, and an install record that is there
// but cannot be read stops every command that would act on it.
class UnreadableFiles : public SyncCommandTest {
 protected:
  // The game 1 and the harbor pack, installed; the game 2 published beside.
  void install() {
    // Starts from an empty folder. The game and the pack share shared.dat, and game2 is published
    // only as an update target.
    fs::remove_all(dir);
    publish("1", {{"Game.exe", "g1"}, {"old.dat", "o"}, {"shared.dat", "s"}});
    publish("1", {{"Packs/harbor.dat", "h"}, {"shared.dat", "s"}}, "harbor", "");
    publish("2", {{"Game.exe", "g2"}, {"shared.dat", "s"}}, "game2");
    for (const char* item : {"", "harbor"}) {
      // The game is installed first, then the pack.
      Reply r = sync_item(app, host, item, item[0] ? "m/harbor.json" : "m/game.json", false);
      ASSERT_TRUE(r.ok) << r.error;
    }
  }

  // Every name below the install folder with what stands there; links are
  // not followed and large files not read.
  std::map<std::string, std::string> tree() {
    // Maps each relative path to its content, "-> target" for a link, "<folder>", "<special>", or
    // the size for files over 4096 bytes. The error_code form ends the walk quietly on an error.
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      fs::file_status st = it->symlink_status();
      std::string& here = out[it->path().lexically_relative(dir).string()];
      if (fs::is_symlink(st)) here = "-> " + fs::read_symlink(it->path()).string();
      else if (fs::is_directory(st)) here = "<folder>";
      else if (!fs::is_regular_file(st)) here = "<special>";
      else if (fs::file_size(it->path()) > 4096) here = std::to_string(fs::file_size(it->path()));
      else here = read_file(it->path());
    }
    return out;
  }
};

TEST_F(UnreadableFiles, AFifoAtAnyReadPathAnswersAtOnce) {
  const fs::path state = record_path(dir, ""), pack = record_path(dir, "harbor");
  // The accepted-channels file lives beside the settings file.
  const fs::path accepted = settings_path().parent_path() / "accepted_channels.json";
  // Gives "none" when the status carries no record error.
  auto status_error = [&] { return get_status(app).value("record_error", std::string("none")); };
  struct Case {
    fs::path fifo;
    std::function<std::string()> answer;
    std::string want;
  } cases[] = {
      {state, status_error, "record_unreadable|" + state.string() + "|not a regular file"},
      {pack, status_error, "record_unreadable|" + pack.string() + "|not a regular file"},
      {settings_path(), [] { return read_settings().unreadable.text(); },
       "settings_unreadable|" + settings_path().string() + "|not a regular file"},
      // Counts as no time accepted yet, and the next one replaces it.
      {accepted, [] {
         // An unreadable file counts as nothing accepted yet, and remembering a time afterwards
         // must take effect.
         bool none = !accepted_issue_time("stable");
         bool kept = remember_issue_time("stable", 1000).ok() && accepted_issue_time("stable") == 1000u;
         return none && kept ? "none, then remembered" : "kept";
       }, "none, then remembered"},
      // An installed file: no copy of the file, so it is fetched in its place.
      {dir / "shared.dat", [&] {
         // A repair fetches the file in place of the FIFO, so reading it afterwards gives its
         // published bytes.
         Reply r = sync_item(app, host, "", "m/game.json", /*repair=*/true);
         return r.ok ? read_file(dir / "shared.dat") : r.error;
       }, "s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fifo.string());
    install();
    // Clears the installed file so the FIFO takes its place.
    fs::remove(c.fifo);
    ASSERT_TRUE(test::make_fifo(c.fifo));
    EXPECT_EQ(c.answer(), c.want);
    fs::remove(c.fifo);
  }
}

TEST_F(UnreadableFiles, EveryCommandRefusesWhileARecordCannotBeRead) {
  const fs::path state = record_path(dir, ""), pack = record_path(dir, "harbor");
  auto unreadable = [](const fs::path& at, const std::string& why) {
    return "record_unreadable|" + at.string() + "|" + why;
  };
  // Ways to break a record: a folder, a size one byte over 2^30 (1073741824), a link to
  // /proc/self/mem whose read fails with os error 5, and a pack file that is JSON but not an
  // install record.
  struct Break {
    const char* name;
    std::function<void()> make;
    std::string error;
    bool game = true;  // the game's record, not a pack's
  } breaks[] = {
      {"the game's record is a folder", [&] {
         fs::remove(state);
         fs::create_directories(state / "x");
       }, unreadable(state, "not a regular file")},
      {"the game's record is far too large", [&] { fs::resize_file(state, (uint64_t{1} << 30) + 1); },
       unreadable(state, "larger than 1073741824 bytes")},
      {"the game's record fails to read", [&] {
         fs::remove(state);
         fs::create_symlink("/proc/self/mem", state);
       }, unreadable(state, "Input/output error (os error 5)")},
      {"a pack's record is no record", [&] { write_file(pack, "{\"version\":\"1\"}"); },
       unreadable(pack, "not an install record"), false},
  };
  struct Command {
    const char* name;
    std::function<std::string()> run;
    // launch reads only the game's record, so breaks to a pack's record are skipped for it.
    bool reads_all = true;  // else only the game's record
  } commands[] = {
      {"status", [&] { return get_status(app).value("record_error", std::string("none")); }},
      {"update", [&] { return sync_item(app, host, "", "m/game2.json", false).error; }},
      {"repair", [&] { return sync_item(app, host, "", "m/game.json", true).error; }},
      {"pack repair", [&] { return sync_item(app, host, "harbor", "m/harbor.json", true).error; }},
      {"remove the pack", [&] { return remove_pack(app, "harbor").error; }},
      {"uninstall", [&] { return uninstall_game(app).error; }},
      {"launch", [&] { return launch_game(app, host, std::nullopt).error; }, false},
  };
  for (const auto& b : breaks) {
    for (const auto& c : commands) {
      if (!c.reads_all && !b.game) continue;
      SCOPED_TRACE(std::string(c.name) + ", " + b.name);
      install();
      b.make();
      auto before = tree();
      // Every command answers with exactly the record's error.
      EXPECT_EQ(c.run(), b.error);
      // Nothing deleted, replaced or forgotten: the record's files stay for
      // the run that can read it again. (A job that reads the game's record
      // only as it checks has made its staging folder by then, empty.)
      auto after = tree();
      // A job that made its staging folder before refusing leaves it empty, so that folder alone
      // is dropped from the comparison.
      if (after.count(".quillmarsh/tmp") && fs::is_empty(staging_dir(dir)))
        after.erase(".quillmarsh/tmp");
      EXPECT_EQ(after, before);
      // The busy flag is released even when a command refuses.
      EXPECT_FALSE(app.busy.load());
    }
  }
}

}  // namespace
}  // namespace qm
