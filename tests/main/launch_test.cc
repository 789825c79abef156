/*
 * Runs launch_game on a temporary install folder whose game is a shell script that writes its
 * argument count and physical working folder to a trace file, so each test sees whether and where
 * it started. The fixture points the settings at that folder, turns close_on_launch off and
 * records the exe through write_record under the empty id. ExitHost counts request_exit calls.
 * Because the started game is detached, its trace is read through wait_for_file, which polls until
 * a whole line appears.
 */
#include "main/launch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "sync/records.h"
#include "support/non_programs.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class ExitHost : public Host {
 public:
  void emit(const std::string&, const Json&) override {}
  void request_exit() override { ++exits; }
  std::atomic<int> exits{0};
};

// The game is detached: give it a bounded while to leave its trace.
std::string wait_for_file(const fs::path& p) {
  // 500 tries 10 ms apart make about five seconds, after which an empty text means the game never
  // wrote.
  for (int i = 0; i < 500; ++i) {
    std::string text = read_file(p);
    // The newline shows that echo finished, so a half-written file is not taken.
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

class LaunchTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path install = tmp / "Quillmarsh";
  fs::path trace = tmp / "trace.txt";
  AppState app{Settings{}};
  ExitHost host;

  void SetUp() override {
    app.settings.install_dir = install.string();
    app.settings.close_on_launch = false;
  }
  // A "game" that writes its argument count and working folder; rel is inside
  // the install folder unless absolute.
  void write_game(const fs::path& rel) {
    // pwd -P resolves links, which is why the expected folders go through fs::canonical.
    write_file(install / rel, "#!/bin/sh\necho \"$# $(pwd -P)\" > '" + trace.string() + "'\n");
    // owner_all gives the owner the execute bit.
    fs::permissions(install / rel, fs::perms::owner_all);
  }
  void record_exe(const std::string& exe) {
    ASSERT_TRUE((write_record(install, "", InstalledState{"1.0", exe, {}})).ok());
  }
};

TEST_F(LaunchTest, StartsTheGameInItsOwnFolder) {
  struct Case {
    const char* exe;
    const char* on_disk;
    const char* folder;  // inside the install folder
  } cases[] = {
      {"Game.sh", "Game.sh", ""},
      {"bin/Game.sh", "bin/Game.sh", "bin"},
      {"bin\\Game.sh", "bin/Game.sh", "bin"},
  };
  for (const auto& c : cases) {
    // A trace left by the previous case must not pass for this launch.
    fs::remove(trace);
    write_game(c.on_disk);
    record_exe(c.exe);
    Reply r = launch_game(app, host, std::nullopt);
    ASSERT_TRUE(r.ok) << c.exe << ": " << r.error;
    EXPECT_TRUE(r.value.is_null());
    // The leading 0 shows that no arguments are passed; a backslash path starts in the same bin
    // folder as a slash one.
    EXPECT_EQ(wait_for_file(trace), "0 " + fs::canonical(install / c.folder).string() + "\n")
        << c.exe;
  }
  EXPECT_EQ(host.exits, 0);
}

TEST_F(LaunchTest, RefusesWhatItCannotStart) {
  write_game("Game.sh");
  write_game("bin/Game.sh");
  struct Case {
    const char* exe;  // nullptr: no record at all
    std::string error;
  } cases[] = {
      {nullptr, "not_installed"},
      {"", "bad_manifest|exe"},
      {"C:/Game.sh", "bad_manifest|exe"},
      {"C:Game.sh", "bad_manifest|exe"},
      {"/Game.sh", "bad_manifest|exe"},
      {"\\Game.sh", "bad_manifest|exe"},
      {"./Game.sh", "bad_manifest|exe"},
      {".\\Game.sh", "bad_manifest|exe"},
      {"bin/../Game.sh", "bad_manifest|exe"},
      {"..\\Quillmarsh\\Game.sh", "bad_manifest|exe"},
      {"Missing.sh", "launch_failed|No such file or directory (os error 2)"},
  };
  // With close_on_launch on, each refused launch is also shown not to ask for exit.
  app.settings.close_on_launch = true;
  for (const auto& c : cases) {
    // Drop the previous record so the nullptr case truly has none.
    fs::remove(record_path(install, ""));
    if (c.exe) record_exe(c.exe);
    Reply r = launch_game(app, host, std::nullopt);
    EXPECT_EQ(r.error, c.error) << (c.exe ? c.exe : "no record");
  }
  EXPECT_EQ(host.exits, 0);
  // The refused absolute, drive, dot and upward paths name real scripts, yet none of them ran.
  EXPECT_FALSE(fs::exists(trace));
}

TEST_F(LaunchTest, RefusesWhatIsNotAProgram) {
  record_exe("bin/Game");
  for (const auto& c : test::non_programs(trace, QM_CLI_PATH)) {
    write_file(install / "bin/Game", c.bytes);
    Reply r = launch_game(app, host, std::nullopt);
    EXPECT_EQ(r.error, "launch_failed|" + c.error) << c.name;
  }
  EXPECT_FALSE(fs::exists(trace));
}

TEST_F(LaunchTest, NeverFollowsALinkBelowTheInstallFolder) {
  fs::path outside = tmp / "outside";
  std::vector<fs::path> targets = {outside / "Game.sh", outside / "bin/Game.sh",
                                   install / "real/Game.sh"};
  for (const auto& t : targets) write_game(t);
  // The targets lose their execute bit; they must keep exactly these permissions, so no refused
  // launch made them runnable.
  for (const auto& t : targets) fs::permissions(t, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    const char* exe;
    const char* link;  // inside the install folder
    fs::path to;
  } cases[] = {
      {"Game.sh", "Game.sh", outside / "Game.sh"},
      {"Game.sh", "Game.sh", install / "real/Game.sh"},
      {"bin/Game.sh", "bin", outside / "bin"},
      {"bin\\Game.sh", "bin", install / "real"},
      {"deep/bin/Game.sh", "deep/bin", outside / "bin"},
  };
  for (const auto& c : cases) {
    fs::create_directories((install / c.link).parent_path());
    // A link on the exe or on one of its folders is refused whether it leads outside or back
    // inside the install folder.
    fs::create_symlink(c.to, install / c.link);
    record_exe(c.exe);
    EXPECT_EQ(launch_game(app, host, std::nullopt).error, "bad_manifest|exe") << c.link;
    // Remove the link so the next case can create its own at the same place.
    fs::remove(install / c.link);
  }
  for (const auto& t : targets)
    EXPECT_EQ(fs::status(t).permissions(), fs::perms::owner_read | fs::perms::owner_write) << t;
  EXPECT_FALSE(fs::exists(trace));

  // The install folder itself may be a link: the player chose it.
  fs::create_directory_symlink(install, tmp / "linked");
  // Here the install folder itself is reached through a link, and the launch goes ahead.
  app.settings.install_dir = (tmp / "linked").string();
  record_exe("real/Game.sh");
  Reply r = launch_game(app, host, std::nullopt);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(wait_for_file(trace).empty());
}

TEST_F(LaunchTest, ARecordThatCannotBeReadIsSaidSoNotTakenForNoGame) {
  // A cut-off record gives record_unreadable with its path, not not_installed.
  write_file(record_path(install, ""), "{\"version\":\"1\",");
  EXPECT_EQ(launch_game(app, host, std::nullopt).error,
            "record_unreadable|" + record_path(install, "").string() + "|not an install record");
}

TEST_F(LaunchTest, CloseOnLaunchAsksForExitAfterStarting) {
  write_game("Game.sh");
  record_exe("Game.sh");
  app.settings.close_on_launch = true;
  Reply r = launch_game(app, host, std::nullopt);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(host.exits, 1);
  EXPECT_FALSE(wait_for_file(trace).empty());
}

TEST_F(LaunchTest, CliExitsZeroAfterItsAnswer) {
  // Home moves to the temporary folder so that save_settings and the CLI share one settings file.
  test::ScopedHome home(tmp.path());
  write_game("Game.sh");
  record_exe("Game.sh");
  Settings s = default_settings();
  s.install_dir = install.string();
  s.close_on_launch = true;
  ASSERT_TRUE((save_settings(s)).ok());
  auto r = platform::run_and_wait(QM_CLI_PATH, {"call", "launch_game"}, /*capture=*/true);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->exit_code, 0);
  // The reply is printed as one JSON line, and close_on_launch still leaves exit code 0.
  EXPECT_EQ(r->out, "{\"ok\":null}\n");
  EXPECT_FALSE(wait_for_file(trace).empty());
}

}  // namespace
}  // namespace qm
