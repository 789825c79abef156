// What only Windows asks of the platform layer: UTF-8 text as wide names,
// reparse points taken for links, files in use, and command lines that a
// started program reads back as the arguments it was given.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "remote/manifest.h"
#include "support/temp_dir.h"
#include "sync/check.h"
#include "sync/legacy_state.h"
#include "sync/paths.h"
#include "sync/place.h"
#include "sync/records.h"
#include "sync/removal.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Error numbers of Windows, spelled out: the tests include no system header.
constexpr int kFileNotFound = 2;
constexpr int kBadExeFormat = 193;

// A folder of the link fixture (link_fixture.cmake), made on the build
// machine before the tests run.
fs::path fixture(const char* name) { return utf8_path(QM_LINK_FIXTURE) / name / "game"; }
fs::path outside() { return utf8_path(QM_LINK_FIXTURE) / "outside"; }

void expect_outside_untouched() {
  EXPECT_EQ(read_file(outside() / "keep.txt"), "keep");
  EXPECT_EQ(read_file(outside() / "sub" / "keep.txt"), "keep");
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(path_utf8(e.path().filename()));
  return names;
}

FileEntry entry_of(const std::string& path, const std::string& content) {
  return {path, content.size(), sha256_digest(content)};
}

TEST(WindowsPathsTest, Utf8TextNamesTheFolderItSpells) {
  test::TempDir tmp;
  // A letter past the first plane takes two UTF-16 units.
  const std::string dir = path_utf8(tmp.path()) + "\\Zoë Ærø ゲーム 😀";
  EXPECT_EQ(path_utf8(utf8_path(dir)), dir);
  EXPECT_EQ(utf8_path("😀").native(), std::wstring(L"\xD83D\xDE00"));
  // A byte that starts no character names U+FFFD rather than failing.
  EXPECT_EQ(path_utf8(utf8_path("a\xff")), "a\xEF\xBF\xBD");
  fs::path file = target_path(utf8_path(dir), "données/файл.txt");
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(platform::write_whole_file(file, "x").ok());
  // Read back through the wide names the system keeps, not our own text.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"Zoë Ærø ゲーム 😀"});
  EXPECT_EQ(names_in(utf8_path(dir) / utf8_path("données")), std::vector<std::string>{"файл.txt"});
  std::string text;
  target_text(dir, "données/файл.txt", text);
  ASSERT_TRUE(platform::file_info_native(text));
  EXPECT_EQ(platform::file_info_native(text)->size, 1u);
}

// A repair hashes each file by the UTF-8 path the manifest gives, below a
// folder named in the same letters: none of it may be read as another name.
TEST(WindowsPathsTest, ACheckReadsFilesOfAnyLetters) {
  test::TempDir tmp;
  const fs::path game = tmp / utf8_path("Zoë ゲーム");
  write_file(game / utf8_path("données") / utf8_path("файл.txt"), "right");
  write_file(game / "plain.txt", "wrong");
  std::vector<FileEntry> files = {entry_of("données/файл.txt", "right"),
                                  entry_of("plain.txt", "right")};
  std::atomic<bool> cancel{false};
  SyncProgress progress;
  OldRecord old;
  Result<CheckResult> checked = check_files(game, "", files, /*repair=*/true, cancel, progress, old);
  ASSERT_TRUE(checked.ok()) << checked.error().text();
  EXPECT_EQ(checked->verified.count("données/файл.txt"), 1u);
  ASSERT_EQ(checked->fetch.size(), 1u);
  EXPECT_EQ(checked->fetch[0].path, "plain.txt");
}

TEST(WindowsLinksTest, AReparsePointIsALinkWhereverLinksAreRefused) {
  struct Case {
    fs::path path;
    platform::Entry entry;
  } cases[] = {
      {fixture("entry") / "ext", platform::Entry::kLink},
      {outside(), platform::Entry::kFolder},
      {outside() / "keep.txt", platform::Entry::kFile},
      {outside() / "missing", platform::Entry::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::entry_at(c.path), c.entry) << path_utf8(c.path);

  RealFolders folders(fixture("folders"));
  EXPECT_FALSE(folders.inside("ext/sub/keep.txt"));
  EXPECT_TRUE(folders.inside("data/new.txt"));

  Result<platform::ModeChange> made =
      platform::make_executable_inside(fixture("program"), {"ext", "keep.txt"});
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_EQ(*made, platform::ModeChange::kLink);

  // What is inside goes; what a link leads to stays. (Wine cannot remove a
  // link to a folder, Windows removes the link itself.)
  platform::remove_tree(fixture("tree"));
  EXPECT_EQ(platform::entry_at(fixture("tree") / "own.txt"), platform::Entry::kNone);
  EXPECT_EQ(platform::entry_at(fixture("tree") / "data"), platform::Entry::kNone);
  // An uninstall through a state folder that leads outside is refused.
  EXPECT_TRUE(uninstall(fixture("removal")).is("bad_state_dir"));
  expect_outside_untouched();
}

TEST(WindowsLinksTest, AStateFolderThatIsALinkIsRefused) {
  EXPECT_TRUE(state_dir_refusal(fixture("entry")).ok());
  EXPECT_TRUE(state_dir_refusal(fixture("state")).is("bad_state_dir"));
}

TEST(WindowsPlaceTest, AFileInUseIsReportedAndKeptAsItWas) {
  test::TempDir tmp;
  fs::path game = tmp / "game";
  write_file(game / "game.exe", "old");
  write_file(tmp / "blob.part", "new");
  FileEntry e = entry_of("game.exe", "new");
  Result<Placed> placed = [&] {
    // A running program's file: opened without leave to delete or rename it.
    std::ifstream held(game / "game.exe");
    return place_blob({&e, 1}, tmp / "blob.part", game);
  }();
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error().code(), "file_locked");
  EXPECT_EQ(placed.error().args().at(0), "game.exe");
  EXPECT_EQ(read_file(game / "game.exe"), "old");
}

TEST(WindowsPlaceTest, ACopyLeftByACrashIsReplaced) {
  test::TempDir tmp;
  fs::path game = tmp / "game";
  write_file(tmp / "blob.part", "same");
  write_file(tmp / "blob.part.copy", "left by a crash");
  FileEntry entries[] = {entry_of("a.txt", "same"), entry_of("b/c.txt", "same")};
  Result<Placed> placed = place_blob(entries, tmp / "blob.part", game);
  ASSERT_TRUE(placed.ok()) << placed.error().text();
  EXPECT_EQ(read_file(game / "a.txt"), "same");
  EXPECT_EQ(read_file(game / "b" / "c.txt"), "same");
  EXPECT_FALSE(fs::exists(tmp / "blob.part.copy"));
}

TEST(WindowsFileTest, ALockIsHeldByOneAtATime) {
  test::TempDir tmp;
  platform::FileLock first, second;
  ASSERT_EQ(*first.lock(tmp / "lock"), platform::FileLock::kHeld);
  EXPECT_EQ(*second.lock(tmp / "lock"), platform::FileLock::kBusy);
  first = platform::FileLock();
  EXPECT_EQ(*second.lock(tmp / "lock"), platform::FileLock::kHeld);
  // The lock keeps no one from the file's content.
  EXPECT_TRUE(platform::read_regular_file(tmp / "lock", 16).has_value());
}

// A read opens a file on a disk alone: a device may never answer, and a
// folder has no content of its own.
TEST(WindowsFileTest, AReadOpensOnlyARegularFile) {
  test::TempDir tmp;
  write_file(tmp / "a.txt", "abc");
  fs::create_directory(tmp / "folder");
  struct Case {
    fs::path path;
    const char* want;  // "ok", "not regular" or "nothing there"
  } cases[] = {
      {tmp / "a.txt", "ok"},
      {tmp / "folder", "not regular"},
      {"\\\\.\\NUL", "not regular"},
      {tmp / "missing.txt", "nothing there"},
      {tmp / "no-folder" / "a.txt", "nothing there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(path_utf8(c.path));
    platform::File file;
    Error e = file.open(c.path, platform::File::kRead);
    std::string got = e.ok()                            ? "ok"
                      : platform::is_not_regular_file(e) ? "not regular"
                      : platform::is_nothing_there(e)    ? "nothing there"
                                                         : e.text();
    EXPECT_EQ(got, c.want);
    Result<std::optional<std::string>> whole = platform::read_regular_file_if_there(c.path, 16);
    EXPECT_EQ(whole.ok(), got != "not regular");
    if (got == "ok") EXPECT_EQ(file.size_at_open(), 3u);
  }
}

// A count the test can compare, or one no call answers on success.
uint64_t count(const Result<uint64_t>& r) { return r.ok() ? *r : 999; }

TEST(WindowsFileTest, LinksAreCountedAndAReadAtAPositionKeepsTheFilesOwn) {
  test::TempDir tmp;
  write_file(tmp / "a.txt", "abcdef");
  platform::File file;
  ASSERT_TRUE(file.open(tmp / "a.txt", platform::File::kRead).ok());
  EXPECT_EQ(count(file.link_count()), 1u);
  char buf[8] = {};
  ASSERT_EQ(count(file.read_at(2, buf, 3)), 3u);
  EXPECT_EQ(std::string(buf, 3), "cde");
  ASSERT_EQ(count(file.read_at(6, buf, 3)), 0u);  // the end
  ASSERT_EQ(count(file.read(buf, 2)), 2u);
  EXPECT_EQ(std::string(buf, 2), "ab");

  fs::create_hard_link(tmp / "a.txt", tmp / "b.txt");
  platform::File again;
  ASSERT_TRUE(again.open(tmp / "b.txt", platform::File::kRead).ok());
  EXPECT_EQ(count(again.link_count()), 2u);
}

TEST(WindowsProcessTest, AProgramReadsBackTheArgumentsItWasGiven) {
  const std::vector<std::string> args = {
      "plain", "a b", "", "say \"hi\"", "\"", "back\\", "ends in \\", "\\\\server\\share\\",
      "a\\\\\"b", "tab\there", "Zoë ゲーム"};
  Result<platform::Finished> run = platform::run_and_wait(QM_PRINT_ARGS_PATH, args, true);
  ASSERT_TRUE(run.ok()) << run.error().text();
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(run->out.substr(0, expected.size()), expected);
  EXPECT_EQ(run->exit_code, static_cast<int>(args.size()));
}

// A game starts detached, in the folder it is given, and reads the same
// arguments; the test waits for what it wrote, bounded.
TEST(WindowsProcessTest, ADetachedProgramStartsInItsWorkingFolder) {
  test::TempDir tmp;
  const fs::path folder = tmp / utf8_path("Zoë ゲーム");
  fs::create_directories(folder);
  const fs::path written = tmp / "written.txt";
  _wputenv_s(L"QM_PRINT_ARGS_TO", written.c_str());
  Error started = platform::spawn_detached(utf8_path(QM_PRINT_ARGS_PATH), {"a b", ""}, folder);
  _wputenv_s(L"QM_PRINT_ARGS_TO", L"");
  ASSERT_TRUE(started.ok()) << started.text();
  // The file is moved into place whole; a new Wine process on a busy machine
  // may take many seconds to get there.
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!fs::exists(written) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(written)) << "the detached program wrote nothing within 2 minutes";
  EXPECT_EQ(read_file(written), "[a b]\n[]\ncwd " + path_utf8(folder) + "\n");
}

// A bare name is looked for on PATH, as NAME.exe too, past a folder of that
// name; a file there that is no program fails, never handed to cmd.exe.
TEST(WindowsProcessTest, ABareNameIsTheFirstProgramOnPath) {
  test::TempDir tmp;
  fs::create_directories(tmp / "first" / "qm-args.exe");  // a folder, passed over
  write_file(tmp / "first" / "qm-text.exe", "echo ran\r\n");
  fs::create_directories(tmp / "second");
  fs::copy_file(utf8_path(QM_PRINT_ARGS_PATH), tmp / "second" / "qm-args.exe");
  const std::wstring saved = _wgetenv(L"PATH") ? _wgetenv(L"PATH") : L"";
  const std::wstring path = (tmp / "first").native() + L";" + (tmp / "second").native();
  _wputenv_s(L"PATH", path.c_str());
  struct Case {
    const char* name;
    int os_error;  // 0: it runs
  } cases[] = {
      {"qm-args", 0},
      {"qm-args.exe", 0},
      {"qm-text", kBadExeFormat},
      {"qm-missing", kFileNotFound},
  };
  for (const auto& c : cases) {
    Result<platform::Finished> run = platform::run_and_wait(c.name, {"x"}, true);
    EXPECT_EQ(run.ok() ? 0 : run.error().os_error(), c.os_error) << c.name;
    if (run.ok()) EXPECT_TRUE(run->out.starts_with("[x]\n")) << c.name << ": " << run->out;
  }
  _wputenv_s(L"PATH", saved.c_str());
}

TEST(WindowsProcessTest, OnlyProgramsStartAndErrorsSayWhy) {
  test::TempDir tmp;
  write_file(tmp / "script.bat", "echo ran > ran.txt\r\n");
  write_file(tmp / "script.cmd", "echo ran > ran.txt\r\n");
  struct Case {
    std::string program;
    int os_error;
  } cases[] = {
      {path_utf8(tmp / "script.bat"), kBadExeFormat},  // cmd.exe would run it
      {path_utf8(tmp / "script.cmd"), kBadExeFormat},
      {"qm-no-such-program", kFileNotFound},
      {path_utf8(tmp / "missing.exe"), kFileNotFound},
  };
  for (const auto& c : cases) {
    Error started = platform::spawn_detached(utf8_path(c.program), {}, tmp.path());
    EXPECT_EQ(started.os_error(), c.os_error) << c.program;
    Result<platform::Finished> waited = platform::run_and_wait(c.program, {}, true);
    ASSERT_FALSE(waited.ok()) << c.program;
    EXPECT_EQ(waited.error().os_error(), c.os_error) << c.program;
    // The system's own words, in UTF-8, without its closing ".\r\n".
    std::string text = waited.error().text();
    std::string tail = " (os error " + std::to_string(c.os_error) + ")";
    ASSERT_GT(text.size(), tail.size() + 1) << text;
    EXPECT_TRUE(text.ends_with(tail)) << text;
    char last = text[text.size() - tail.size() - 1];
    EXPECT_TRUE(last != '.' && last != '\n' && last != '\r') << text;
    EXPECT_TRUE(valid_utf8(text));
  }
  EXPECT_FALSE(fs::exists(tmp / "ran.txt"));
}

// The terminal tool reads its arguments as the wide text Windows keeps, and
// the folder it is given is the folder the settings name. (It changes the
// prefix's own settings: no other Windows test reads them.)
TEST(WindowsCliTest, AFolderOfAnyLettersIsTheOneUsed) {
  test::TempDir tmp;
  const std::string dir = path_utf8(tmp.path() / utf8_path("Zoë ゲーム"));
  Result<platform::Finished> set = platform::run_and_wait(QM_CLI_PATH, {"set-dir", dir}, true);
  ASSERT_TRUE(set.ok()) << set.error().text();
  ASSERT_EQ(set->exit_code, 0) << set->out << set->err;
  Result<platform::Finished> status =
      platform::run_and_wait(QM_CLI_PATH, {"call", "get_status"}, true);
  ASSERT_TRUE(status.ok()) << status.error().text();
  Result<Json> answer = read_json(status->out);
  ASSERT_TRUE(answer.ok()) << status->out;
  EXPECT_EQ((*answer)["ok"]["install_dir"], dir + "\\Quillmarsh");

  // The player's own file keeps the folder, and the tool says so.
  const fs::path game = utf8_path(dir + "\\Quillmarsh");
  write_file(game / "Game.exe", "game");
  write_file(game / "mine.txt", "mine");
  ASSERT_TRUE(write_record(game, "", InstalledState{"1.0.0", "Game.exe", {{"Game.exe", {4}}}}).ok());
  Result<platform::Finished> removed =
      platform::run_and_wait(QM_CLI_PATH, {"uninstall", "--yes"}, true);
  ASSERT_TRUE(removed.ok()) << removed.error().text();
  EXPECT_NE(removed->out.find("Files of your own there were kept."), std::string::npos)
      << removed->out << removed->err;
  EXPECT_FALSE(fs::exists(game / "Game.exe"));
  EXPECT_EQ(read_file(game / "mine.txt"), "mine");
}

}  // namespace
}  // namespace qm
