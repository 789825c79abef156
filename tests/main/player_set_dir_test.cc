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
  };
  for (const auto& c : cases) {
    auto r = platform::run_and_wait(QM_CLI_PATH, {"set-dir", c.dir}, /*capture=*/true);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->exit_code, c.code) << c.dir << r->err;
    EXPECT_EQ(load_settings().install_dir, c.stored) << c.dir;
    if (!c.error.empty()) {
      EXPECT_NE(r->err.find(c.error), std::string::npos) << c.dir << r->err;
    }
  }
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
