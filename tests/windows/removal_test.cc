// An uninstall on Windows, where a deleted file keeps its name while any
// handle to it is open: the state folder's lock file among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "sync/records.h"
#include "sync/removal.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::write_file;

TEST(WindowsRemovalTest, AnUninstallLeavesOnlyThePlayersOwnFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> own;
    std::vector<std::string> left;  // no empty folder among them
  } cases[] = {
      {"nothing of the player's: the folder goes", {}, {}},
      {"the player's files stay, alone", {"mine.txt", "saves/slot1.sav"},
       {"mine.txt", "saves", "saves/slot1.sav"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const fs::path game = tmp / utf8_path("Zoë game");
    write_file(game / "Game.exe", "game");
    write_file(game / "data" / "pak0", "pak");
    for (const std::string& own : c.own) write_file(game / utf8_path(own), own);
    ASSERT_TRUE(write_record(game, "", InstalledState{"1.0.0", "Game.exe",
                                                      {{"Game.exe", {4}}, {"data/pak0", {3}}}})
                    .ok());

    Error removed = uninstall(game);
    ASSERT_TRUE(removed.ok()) << removed.text();
    std::vector<std::string> left;
    if (fs::exists(game))
      for (const auto& e : fs::recursive_directory_iterator(game)) {
        std::string name = path_utf8(fs::relative(e.path(), game));
        std::replace(name.begin(), name.end(), '\\', '/');
        left.push_back(name);
      }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(fs::exists(game), !c.own.empty());
  }
}

}  // namespace
}  // namespace qm
