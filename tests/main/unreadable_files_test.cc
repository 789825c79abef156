// Files a player or another program may have replaced: a FIFO at any of them
// is answered at once, never waited on, and an install record that is there
// but cannot be read stops every command that would act on it.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "main/accepted_channels.h"
#include "main/launch.h"
#include "main/settings.h"
#include "main/status_commands.h"
#include "main/sync_commands.h"
#include "sync/sync_fixture.h"

namespace qm {
namespace {

using test::read_file;
using test::write_file;

class UnreadableFiles : public test::SyncFixture {
 protected:
  AppState app{settings_for(dir)};

  static Settings settings_for(const fs::path& d) {
    Settings s = default_settings();
    s.install_dir = d.string();
    return s;
  }

  // The game 1 and the harbor pack, installed; the game 2 published beside.
  void install() {
    fs::remove_all(dir);
    publish("1", {{"Game.exe", "g1"}, {"old.dat", "o"}, {"shared.dat", "s"}});
    publish("1", {{"Packs/harbor.dat", "h"}, {"shared.dat", "s"}}, "harbor", "");
    publish("2", {{"Game.exe", "g2"}, {"shared.dat", "s"}}, "game2");
    for (const char* item : {"", "harbor"}) {
      Reply r = sync_item(app, host, item, item[0] ? "m/harbor.json" : "m/game.json", false);
      ASSERT_TRUE(r.ok) << r.error;
    }
  }

  // Every name below the install folder with what stands there; links are
  // not followed and large files not read.
  std::map<std::string, std::string> tree() {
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
  const fs::path accepted = settings_path().parent_path() / "accepted_channels.json";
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
         bool none = !accepted_issue_time("stable");
         bool kept = remember_issue_time("stable", 1000).ok() && accepted_issue_time("stable") == 1000u;
         return none && kept ? "none, then remembered" : "kept";
       }, "none, then remembered"},
      // An installed file: no copy of the file, so it is fetched in its place.
      {dir / "shared.dat", [&] {
         Reply r = sync_item(app, host, "", "m/game.json", /*repair=*/true);
         return r.ok ? read_file(dir / "shared.dat") : r.error;
       }, "s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fifo.string());
    install();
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
      EXPECT_EQ(c.run(), b.error);
      // Nothing deleted, replaced or forgotten: the record's files stay for
      // the run that can read it again. (A job that reads the game's record
      // only as it checks has made its staging folder by then, empty.)
      auto after = tree();
      if (after.count(".quillmarsh/tmp") && fs::is_empty(staging_dir(dir)))
        after.erase(".quillmarsh/tmp");
      EXPECT_EQ(after, before);
      EXPECT_FALSE(app.busy.load());
    }
  }
}

}  // namespace
}  // namespace qm
