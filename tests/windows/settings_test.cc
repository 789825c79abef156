// The settings and the default install folder in the user's known folders,
// named in letters of any script, in this process and in the terminal tool.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "base/utf8.h"
#include "main/settings.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "windows/user_folders.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class WindowsSettingsTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path root = tmp / utf8_path("Zoë ゲーム");
  test::ScopedUserFolders folders{root};
  fs::path file() { return root / "config" / "QuillmarshLauncher" / "settings.json"; }
  fs::path legacy() { return root / "config" / "TidewellLauncher" / "settings.json"; }
};

// The folders are named but not made yet: they are still where things go.
TEST_F(WindowsSettingsTest, TheKnownFoldersHoldTheSettingsAndTheGame) {
  Settings first = load_settings();
  EXPECT_EQ(first.install_dir, path_utf8(root / "data" / "Quillmarsh"));
  EXPECT_FALSE(fs::exists(file()));

  // Backslashes doubled in the file, other letters as UTF-8.
  Settings s = first;
  s.install_dir = "D:\\Spiele\\Zoë";
  ASSERT_TRUE(save_settings(s).ok());
  EXPECT_NE(read_file(file()).find("\"install_dir\": \"D:\\\\Spiele\\\\Zoë\""), std::string::npos)
      << read_file(file());
  EXPECT_EQ(load_settings().install_dir, s.install_dir);

  // The earlier product's file counts only while there is no file of ours.
  fs::remove(file());
  write_file(legacy(), R"({"install_dir":"E:\\old"})");
  EXPECT_EQ(load_settings().install_dir, "E:\\old");
  write_file(legacy(), R"({"install_dir":"E:\\older"})");
  EXPECT_EQ(load_settings().install_dir, "E:\\old");
}

TEST_F(WindowsSettingsTest, TheTerminalToolFindsTheSameFolders) {
  const std::string games = path_utf8(root / "Spiele");
  auto set = platform::run_and_wait(QM_CLI_PATH, {"set-dir", games}, true);
  ASSERT_TRUE(set.ok()) << set.error().text();
  ASSERT_EQ(set->exit_code, 0) << set->out << set->err;
  EXPECT_EQ(load_settings().install_dir, games + "\\Quillmarsh");

  auto status = platform::run_and_wait(QM_CLI_PATH, {"call", "get_status"}, true);
  ASSERT_TRUE(status.ok()) << status.error().text();
  Result<Json> answer = read_json(status->out);
  ASSERT_TRUE(answer.ok()) << status->out;
  EXPECT_EQ((*answer)["ok"]["install_dir"], games + "\\Quillmarsh");
}

}  // namespace
}  // namespace qm
