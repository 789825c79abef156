// "quillmarsh-cli set-dir DIR" from a terminal: a relative folder is taken
// below the working folder; what the command refuses leaves the settings as
// they were and says why.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "main/settings.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

TEST(PlayerSetDir, KeepsOnlyFullPathsItCanStore) {
  test::TempDir tmp;
  test::ScopedHome home(tmp.path());
  const std::string games = (tmp / "games/Quillmarsh").string();
  const std::string full_path = "The install folder must be a full path (~ is not expanded).";
  struct Case {
    std::string dir;
    int code;
    std::string stored;  // the install folder afterwards
    std::string error;   // part of the standard error
  } cases[] = {
      {(tmp / "games").string(), 0, games, ""},
      {"", 1, games, "The install folder is empty."},
      {"~", 1, games, full_path},
      {"~/games", 1, games, full_path},
      {(tmp / "caf\xE9").string(), 1, games, "The install folder's name is not valid UTF-8."},
      {"games", 0, (fs::current_path() / "games/Quillmarsh").string(), ""},
      // Kept, with a word: no folder can be made below a file.
      {(tmp / "notes.txt/games").string(), 0, (tmp / "notes.txt/games/Quillmarsh").string(),
       "Warning: nothing can be written there (Not a directory (os error 20)), so the game cannot "
       "be installed in it."},
  };
  test::write_file(tmp / "notes.txt", "a file, not a folder");
  for (const auto& c : cases) {
    auto r = platform::run_and_wait(QM_CLI_PATH, {"set-dir", c.dir}, /*capture=*/true);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->exit_code, c.code) << c.dir << r->err;
    EXPECT_EQ(load_settings().install_dir, c.stored) << c.dir;
    if (!c.error.empty()) {
      EXPECT_NE(r->err.find(c.error), std::string::npos) << c.dir << r->err;
    } else {
      EXPECT_EQ(r->err, "") << c.dir;
    }
  }
}

// A folder on a read-only volume is kept too, with the system's reason.
TEST(PlayerSetDir, WarnsOfAReadOnlyVolume) {
  test::TempDir tmp;
  test::ScopedHome home(tmp.path());
  fs::path disk = tmp / "disk";
  fs::create_directories(disk);
  auto mounted = platform::run_and_wait("mount", {"-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", disk.string()},
                                        /*capture=*/true);
  if (!mounted.ok() || mounted->exit_code != 0) GTEST_SKIP() << "needs root and mount for a read-only tmpfs";
  auto r = platform::run_and_wait(QM_CLI_PATH, {"set-dir", disk.string()}, /*capture=*/true);
  auto unmounted = platform::run_and_wait("umount", {disk.string()}, /*capture=*/true);
  EXPECT_TRUE(unmounted.ok() && unmounted->exit_code == 0) << "umount " << disk;
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(load_settings().install_dir, (disk / "Quillmarsh").string());
  EXPECT_NE(r->err.find("(Read-only file system (os error 30))"), std::string::npos) << r->err;
}

TEST(PlayerStatus, AHalfFinishedFirstInstallIsNotInstalled) {
  test::TempDir tmp;
  test::ScopedHome home(tmp.path());
  Settings s = default_settings();
  s.install_dir = (tmp / "game").string();
  ASSERT_TRUE((save_settings(s)).ok());
  fs::create_directories(tmp / "game/.quillmarsh");
  std::FILE* f = std::fopen((tmp / "game/.quillmarsh/state.json").c_str(), "w");
  std::fputs("{\"version\":\"\",\"exe\":\"\",\"files\":{}}", f);
  std::fclose(f);
  setenv("QUILLMARSH_UPDATE_URL", "http://127.0.0.1:9/none", 1);
  auto r = platform::run_and_wait(QM_CLI_PATH, {"status"}, /*capture=*/true);
  unsetenv("QUILLMARSH_UPDATE_URL");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_NE(r->out.find("Not installed"), std::string::npos) << r->out;
  EXPECT_EQ(r->out.find("Installed"), std::string::npos) << r->out;
}

}  // namespace
}  // namespace qm
