/*
 * Tests uninstall_game and remove_pack on a folder the fixture fills. install writes each path
 * with its own name as content, plus a record of exactly those files under an id, where the empty
 * id is the game. Uninstall removes recorded files and the record folders but keeps the player's
 * files and empty folders. remove_pack keeps files that the game's record also names, and drops
 * the id from wanted_packs and the saved settings. Both refuse while app.busy is set and leave the
 * flag as it was.
 */
#include "main/sync_commands.h"

#include <gtest/gtest.h>

#include "sync/sync_files.h"

namespace qm {
namespace {

using test::entry;
using test::read_file;
using test::write_file;

class RemovalTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  test::ScopedHome home{tmp.path()};
  fs::path dir = tmp / "game";
  AppState app{settings_in(dir)};

  static Settings settings_in(const fs::path& d) {
    Settings s = default_settings();
    s.install_dir = d.string();
    // The repeated "a" shows remove_pack dropping every copy, while uninstall leaves the list
    // alone.
    s.wanted_packs = {"a", "b", "a"};
    return s;
  }

  void install(const std::string& id, std::initializer_list<const char*> paths) {
    InstalledState st{"1", "", {}};
    for (auto p : paths) {
      // path_inside maps a record path to a place in the folder; a backslash path still ends up
      // under packs, since uninstall leaves no packs folder.
      write_file(*path_inside(dir, p), p);
      st.files[p] = test::local_of(*path_inside(dir, p), p);
    }
    ASSERT_TRUE((write_record(dir, id, st)).ok());
  }
};

TEST_F(RemovalTest, UninstallKeepsWhatNoRecordNames) {
  install("", {"Game.exe", "data/core.pak", "shared.pak", "bin/x.dll"});
  install("a", {"packs/a/a.pak", "shared.pak"});
  install("b", {"packs\\b\\b.pak"});
  write_file(dir / "Saves/slot1.sav", "progress");
  write_file(dir / "data/mine.txt", "the player's");
  // This folder is removed as well, though no record names it.
  write_file(dir / ".tidewell/state.json", "old");
  // The player's own folders, empty: no recorded file left them so.
  fs::create_directories(dir / "empty/deeper");
  fs::create_directories(dir / "bin/mods");

  Reply r = uninstall_game(app);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(read_file(dir / "Saves/slot1.sav"), "progress");
  EXPECT_EQ(read_file(dir / "data/mine.txt"), "the player's");
  EXPECT_TRUE(fs::is_directory(dir / "empty/deeper"));
  EXPECT_TRUE(fs::is_directory(dir / "bin/mods"));
  // Folders that held only recorded files go, while data stays because it holds a file of the
  // player's.
  for (auto gone : {"Game.exe", "data/core.pak", "shared.pak", "bin/x.dll", "packs", ".quillmarsh",
                    ".tidewell"})
    EXPECT_FALSE(fs::exists(dir / gone)) << gone;
  EXPECT_FALSE(app.busy.load());
  // The settings are left as they were.
  EXPECT_EQ(app.settings.wanted_packs, (std::vector<std::string>{"a", "b", "a"}));
}

TEST_F(RemovalTest, UninstallOfAFullyRecordedFolderRemovesIt) {
  install("", {"Game.exe", "bin/x.dll"});
  ASSERT_TRUE(uninstall_game(app).ok);
  EXPECT_FALSE(fs::exists(dir));
  // With every file recorded the folder itself goes, but not its parent.
  EXPECT_TRUE(fs::exists(tmp.path()));
}

TEST_F(RemovalTest, UninstallWithoutAReadableGameRecordDeletesNothing) {
  install("a", {"packs/a/a.pak"});
  write_file(dir / ".quillmarsh/state.json", "not a record");
  Reply r = uninstall_game(app);
  // An unreadable game record stops uninstall before any pack file is touched.
  EXPECT_EQ(r.error, "record_unreadable|" + (dir / ".quillmarsh/state.json").string() +
                         "|not an install record");
  EXPECT_TRUE(fs::exists(dir / "packs/a/a.pak"));
  EXPECT_TRUE(fs::exists(dir / ".quillmarsh/pack-a.json"));
  // Without a game record at all, there is nothing to uninstall.
  fs::remove(dir / ".quillmarsh/state.json");
  EXPECT_EQ(uninstall_game(app).error, "not_installed");
  EXPECT_TRUE(fs::exists(dir / "packs/a/a.pak"));
}

TEST_F(RemovalTest, RemovePackKeepsFilesTheGameNames) {
  install("", {"Game.exe", "Data/shared.pak"});
  // The pack names the shared file with a backslash; it still matches the game's Data/shared.pak
  // and is kept.
  install("a", {"packs/a/a.pak", "Data\\shared.pak"});
  Reply r = remove_pack(app, "a");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(fs::exists(dir / "Data/shared.pak"));
  EXPECT_FALSE(fs::exists(dir / "packs"));
  EXPECT_FALSE(fs::exists(dir / ".quillmarsh/pack-a.json"));
  // Both copies of "a" leave the list, packs_chosen is set, and the saved file agrees.
  EXPECT_EQ(app.settings.wanted_packs, std::vector<std::string>{"b"});
  EXPECT_TRUE(app.settings.packs_chosen);
  EXPECT_EQ(parse_settings(read_file(settings_path()))->wanted_packs,
            std::vector<std::string>{"b"});
}

TEST_F(RemovalTest, RemovePackWithoutRecordStillForgetsIt) {
  Reply r = remove_pack(app, "b");
  ASSERT_TRUE(r.ok) << r.error;
  // There is no record for b, yet its id leaves the list and the settings are saved.
  EXPECT_EQ(app.settings.wanted_packs, (std::vector<std::string>{"a", "a"}));
  EXPECT_TRUE(fs::exists(settings_path()));
}

TEST_F(RemovalTest, BusyAndBadIds) {
  install("", {"Game.exe"});
  install("a", {"a.pak"});
  app.busy = true;
  // The id is checked before busy, so a bad id gets bad_manifest even while busy.
  EXPECT_EQ(remove_pack(app, "Bad.Id").error, "bad_manifest|pack");
  EXPECT_EQ(remove_pack(app, "a").error, "busy");
  EXPECT_EQ(uninstall_game(app).error, "busy");
  EXPECT_TRUE(app.busy.load());  // the running job keeps its flag
  EXPECT_TRUE(fs::exists(dir / "a.pak"));
  EXPECT_TRUE(fs::exists(dir / "Game.exe"));
  // Refused calls write no settings file.
  EXPECT_FALSE(fs::exists(settings_path()));
  app.busy = false;
  for (const std::string& bad : {std::string(), std::string("A"), std::string("a.b"),
                                 std::string("a/b"), std::string(65, 'a')})
    EXPECT_EQ(remove_pack(app, bad).error, "bad_manifest|pack") << bad;
}

}  // namespace
}  // namespace qm
