/*
 * Runs the self_update command end to end against a private copy of the command-line tool, which
 * acts as the running launcher that gets replaced. A local HTTP server stands in for the update
 * host. SetUp copies the tool into an app folder, points QUILLMARSH_UPDATE_URL at the server's
 * /game prefix, and serves a small shell script as the new launcher. That script records how it
 * was started in a trace file, so a test can tell whether the swapped-in launcher ran. Each test
 * sends a channel JSON through self_update and then checks the printed reply, the exit code, the
 * server's requests and the folder's exact contents.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/launcher_version.h"
#include "base/sha256.h"
#include "platform/platform.h"
#include "remote/scoped_env.h"
#include "support/http_server.h"
#include "support/non_programs.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The whole command through a copy of the command-line tool, which is then
// the running launcher that gets replaced.
class SelfUpdateTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  test::ScopedHome home{tmp.path()};
  test::HttpServer server;
  // The only folder the launcher lives in; folder() snapshots exactly this folder, not its
  // subfolders.
  fs::path dir = tmp / "app";
  fs::path exe = dir / "quillmarsh-cli";
  // Written only by the served script, so its absence proves no new launcher was ever started.
  fs::path trace = tmp / "new-launcher-ran";
  // Bytes of the copied tool, used to prove the running launcher survived, was kept as .old, or
  // was put back.
  std::string original;
  // The body the launcher route serves. The route's lambda reads this member at request time, so a
  // test may change it before calling self_update.
  std::string fresh;

  void SetUp() override {
    fs::create_directories(dir);
    fs::copy_file(QM_CLI_PATH, exe);
    original = read_file(exe);
    // The script writes its argument count and its physical working folder, then a newline; the
    // trailing newline lets the polling loop tell a finished write from a partial one.
    fresh = "#!/bin/sh\necho \"$# $(pwd -P)\" > '" + trace.string() + "'\n";
    server.route("/game/bin/launcher", [this](const test::Request&) {
      return test::Response::text(200, fresh, "application/octet-stream");
    });
    // Overwrite is on so each test's server address replaces any earlier value; the child process
    // inherits it, and channel URLs resolve against this /game base.
    setenv("QUILLMARSH_UPDATE_URL", server.url("/game").c_str(), 1);
  }
  void TearDown() override { unsetenv("QUILLMARSH_UPDATE_URL"); }

  // Maps each file name directly in dir to its bytes, so comparing two snapshots catches any file
  // added, removed or changed.
  std::map<std::string, std::string> folder() {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
      files[e.path().filename().string()] = read_file(e.path());
    return files;
  }

  struct Run {
    int code = -1;
    std::string out;
  };
  // The channel text is spliced in raw and must already be JSON. If the process cannot be run, a
  // test failure is recorded and the default Run, with code -1 and empty output, comes back.
  Run self_update(const std::string& channel) {
    auto r = platform::run_and_wait(exe.string(),
                                    {"call", "self_update", "{\"channel\":" + channel + "}"}, true);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? Run{r->exit_code, r->out} : Run{};
  }
};

// A version after the running launcher's.
const std::string kNewer = std::string(kLauncherVersion) + ".1";

// Builds a channel whose launcher entry has the given version, URL and digest; values are spliced
// unescaped, so they must hold no quotes.
std::string launcher(const std::string& version, const std::string& url, const std::string& sha) {
  return R"({"launcher":{"version":")" + version + R"(","url":")" + url + R"(","sha256":")" +
         sha + "\"}}";
}

// Casts through unsigned char so toupper stays defined for bytes above 127; used to show that
// digests are compared case-sensitively.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Every rejected or failed case must leave the folder byte-identical and start nothing.
TEST_F(SelfUpdateTest, LeavesEverythingAsItWasUnlessNewerAndIntact) {
  std::string sha = sha256_hex(fresh);
  std::string missing = server.url("/game/bin/missing");
  server.route("/game/bin/broken", [](const test::Request&) {
    return test::Response::text(500, "", "text/plain");
  });
  server.route("/game/bin/cut", [this](const test::Request&) {
    test::Response r = test::Response::text(200, fresh, "application/octet-stream");
    r.cut_at = 5;
    return r;
  });
  struct Case {
    std::string channel;
    std::string out;
    // Zero when the channel is refused before any download (no launcher, the same version, a ".0"
    // spelling of it, a "v" prefix), one when the download is made and then fails.
    size_t requests;
  } cases[] = {
      {"{}", "{\"ok\":false}\n", 0},
      {R"({"launcher":null})", "{\"ok\":false}\n", 0},
      {launcher(kLauncherVersion, "/bin/launcher", sha), "{\"ok\":false}\n", 0},
      {launcher(kLauncherVersion + std::string(".0"), "/bin/launcher", sha), "{\"ok\":false}\n", 0},
      {launcher("v" + kNewer, "/bin/launcher", sha), "{\"ok\":false}\n", 0},
      {launcher(kNewer, "/bin/launcher", upper(sha)), "{\"err\":\"launcher_corrupt\"}\n", 1},
      {launcher(kNewer, "bin/launcher", sha256_hex("another file")),
       "{\"err\":\"launcher_corrupt\"}\n", 1},
      {launcher(kNewer, "/bin/missing", sha),
       "{\"err\":\"HTTP status client error (404 Not Found) for url (" + missing + ")\"}\n", 1},
      {launcher(kNewer, "/bin/broken", sha),
       "{\"err\":\"HTTP status server error (500 Internal Server Error) for url (" +
           server.url("/game/bin/broken") + ")\"}\n",
       1},
      {launcher(kNewer, "/bin/cut", sha), "{\"err\":\"error decoding response body\"}\n", 1},
  };
  auto before = folder();
  for (const auto& c : cases) {
    server.clear_requests();
    Run r = self_update(c.channel);
    EXPECT_EQ(r.out, c.out) << c.channel;
    // The exit code follows from the expected reply: 0 when it has an "ok" key, even {"ok":false},
    // and 1 when it has an "err" key.
    EXPECT_EQ(r.code, c.out.find("\"ok\"") != std::string::npos ? 0 : 1) << c.channel;
    EXPECT_EQ(server.request_count(), c.requests) << c.channel;
    EXPECT_TRUE(folder() == before) << c.channel;
  }
  // No case, not even a downloaded one, may start the served script.
  EXPECT_FALSE(fs::exists(trace));
}

// The leftover .new is longer than the served script, so a reply that only overwrote its start
// would leave stray bytes. The three URL spellings all resolve to /game/bin/launcher, and an
// "-rc1" suffix still counts as newer.
TEST_F(SelfUpdateTest, SwapsAndStartsTheNewLauncher) {
  write_file(dir / "quillmarsh-cli.new", "left from a failed update, and longer than the new file");
  for (const char* url : {"/bin/launcher", "bin/launcher", "//bin/launcher"}) {
    SCOPED_TRACE(url);
    // Each round puts the tool back and clears the trace, because the round before replaced exe
    // with the script.
    fs::remove(exe);
    fs::copy_file(QM_CLI_PATH, exe);
    fs::remove(trace);
    server.clear_requests();

    Run r = self_update(launcher(kNewer + "-rc1", url, sha256_hex(fresh)));
    EXPECT_EQ(r.out, "{\"ok\":true}\n");
    EXPECT_EQ(r.code, 0);
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/game/bin/launcher");
    EXPECT_FALSE(server.requests()[0].has_header("Cache-Control"));

    auto files = folder();
    // Only the new launcher and the .old copy remain; the leftover .new is gone.
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files["quillmarsh-cli"], fresh);
    EXPECT_TRUE(files["quillmarsh-cli.old"] == original);
    EXPECT_TRUE((fs::status(exe).permissions() & fs::perms::owner_exec) != fs::perms::none);

    // Started with no arguments, in our working folder.
    std::string ran;
    // The new launcher is started without the command waiting for it, so poll up to 500 times at
    // 10 ms (about five seconds) until a full line is there.
    for (int i = 0; i < 500 && (ran.empty() || ran.back() != '\n'); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ran = read_file(trace);
    }
    // "0 " means no arguments. The folder is canonicalized because pwd -P resolves links.
    EXPECT_EQ(ran, "0 " + fs::canonical(fs::current_path()).string() + "\n");
  }
}

// A published launcher that cannot start must not replace the running one:
// the next start would fail, and no fix could ever be fetched.
TEST_F(SelfUpdateTest, PutsTheRunningLauncherBackWhenTheNewOneCannotStart) {
  // A leftover new file that is a link is replaced, never written through.
  fs::path elsewhere = tmp / "elsewhere";
  // Target of the leftover .new link; its bytes are checked at the end to prove nothing was
  // written through the link.
  write_file(elsewhere, "not ours");
  for (const auto& c : test::non_programs(trace, QM_CLI_PATH)) {
    SCOPED_TRACE(c.name);
    write_file(dir / "quillmarsh-cli.old", "left from an earlier update");
    fs::create_symlink(elsewhere, dir / "quillmarsh-cli.new");
    // The route serves these bytes, and the digest below is computed from them, so the download
    // passes its check and only the start can fail.
    fresh = c.bytes;

    Run r = self_update(launcher(kNewer, "/bin/launcher", sha256_hex(fresh)));
    EXPECT_EQ(r.out, "{\"err\":\"" + c.error + "\"}\n");
    EXPECT_EQ(r.code, 1);

    auto files = folder();
    // Only the launcher remains: the stale .old and the .new link are both cleared even though the
    // update failed.
    EXPECT_EQ(files.size(), 1u);
    EXPECT_TRUE(files["quillmarsh-cli"] == original);
    // The restored launcher still answers: an empty channel gives {"ok":false}.
    EXPECT_EQ(self_update("{}").out, "{\"ok\":false}\n");
  }
  EXPECT_EQ(read_file(elsewhere), "not ours");
  EXPECT_FALSE(fs::exists(trace));
}

// The launcher's own name may end in the very extension a self-update gives
// the files beside it: it never takes itself for one of them.
TEST_F(SelfUpdateTest, NeverTakesItsOwnFileForALeftover) {
  // Each launcher name with the names its leftovers take. For example, "launcher.exe" gives
  // "launcher.old", but "launcher.old" would collide with itself and gets "launcher.old.old".
  // "launcher.OLD" is also treated as colliding, which shows the comparison ignores case.
  struct Case {
    const char* name;
    const char* old_name;
    const char* new_name;
  } cases[] = {
      {"quillmarsh-cli", "quillmarsh-cli.old", "quillmarsh-cli.new"},
      {"launcher.exe", "launcher.old", "launcher.new"},
      {"launcher.old", "launcher.old.old", "launcher.new"},
      {"launcher.new", "launcher.old", "launcher.new.new"},
      {"launcher.OLD", "launcher.OLD.old", "launcher.new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Reassigning exe makes self_update() run the launcher under this case's name.
    exe = dir / c.name;
    fs::copy_file(QM_CLI_PATH, exe);
    auto leave_leftovers = [&] {
      write_file(dir / c.old_name, "left from an earlier update");
      write_file(dir / c.new_name, "left from a failed update");
    };

    leave_leftovers();
    // An ordinary command at start removes both leftovers and leaves only the launcher, unchanged.
    auto started = platform::run_and_wait(exe.string(), {"call", "vc_runtime_ok", "{}"}, true);
    ASSERT_TRUE(started.ok()) << started.error().text();
    EXPECT_EQ(started->exit_code, 0);
    EXPECT_TRUE(folder() == (std::map<std::string, std::string>{{c.name, original}}));

    leave_leftovers();
    Run r = self_update(launcher(kNewer, "/bin/launcher", sha256_hex(fresh)));
    EXPECT_EQ(r.out, "{\"ok\":true}\n");
    // After an update the launcher's own name holds the served bytes, old_name holds the original,
    // and the new_name leftover is gone.
    EXPECT_TRUE(folder() ==
                (std::map<std::string, std::string>{{c.name, fresh}, {c.old_name, original}}));
  }
}

#ifdef QM_FAULT_INJECT_PATH
// Killed at any call an update makes on the launcher's folder, the update
// leaves a whole launcher at its path, and the next start leaves nothing else
// beside it. Where the volume refuses a second name, a copy is kept instead.
TEST_F(SelfUpdateTest, AKillAtAnyStepLeavesALauncherThatStartsClean) {
  // The original plus a suffix, so the new file is itself a working launcher that can be told
  // apart by its end.
  fresh = original + "a newer one";  // a launcher too, told apart by its end
  const std::string channel = launcher(kNewer, "/bin/launcher", sha256_hex(fresh));
  // The file into which the preloaded library writes how many calls of each kind it saw.
  const fs::path counts = tmp / "counts";
  using Vars = std::vector<std::pair<std::string, std::string>>;
  // Rebuilds the folder with a stale .old and runs the update with the fault library preloaded,
  // limited to calls under dir. The extra variables pick the call to fail; the environment changes
  // last only for this call.
  auto update_under = [&](const Vars& vars) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(QM_CLI_PATH, exe);
    write_file(dir / "quillmarsh-cli.old", "left from an earlier update");
    test::ScopedEnv env;
    env.set("LD_PRELOAD", QM_FAULT_INJECT_PATH);
    env.set("QM_FAULT_UNDER", dir.string());
    for (const auto& [name, value] : vars) env.set(name, value);
    return self_update(channel);
  };
  auto start_again = [&] {
    auto r = platform::run_and_wait(exe.string(), {"call", "vc_runtime_ok", "{}"}, true);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->exit_code, 0);
  };

  // A first run that only counts calls, to learn how many of each kind an update makes on the
  // folder.
  Run counted = update_under({{"QM_FAULT_COUNT", counts.string()}});
  ASSERT_EQ(counted.out, "{\"ok\":true}\n");
  std::map<std::string, long> calls;
  std::ifstream lines(counts);
  // Each line starts with a kind and a count, summed per kind; for example "rename 2" adds 2.
  // Lines of kind "fired" are skipped, and the rest of every line is discarded.
  for (std::string kind; lines >> kind;) {
    long n = 0;
    if (kind != "fired" && lines >> n) calls[kind] += n;
    lines.ignore(1 << 16, '\n');
  }
  // Both kinds must occur, or the kill loop below would not cover the link-then-rename path.
  EXPECT_GE(calls["link"], 1);
  EXPECT_GE(calls["rename"], 1);
  start_again();
  EXPECT_TRUE(folder() == (std::map<std::string, std::string>{{"quillmarsh-cli", fresh}}));

  // Kills the update at every counted call of every kind, one run each.
  for (const auto& [kind, count] : calls) {
    for (long n = 1; n <= count; ++n) {
      SCOPED_TRACE(kind + " " + std::to_string(n));
      Run killed = update_under({{"QM_FAULT_CALL", kind},
                                 {"QM_FAULT_NTH", std::to_string(n)},
                                 {"QM_FAULT_ERRNO", "KILL"}});
      // 128 + 9 is how a death by signal 9 is reported here.
      EXPECT_EQ(killed.code, 128 + 9);
      std::string there = read_file(exe);
      // Wherever it was killed, the launcher's path holds one whole launcher, old or new, and
      // stays executable.
      EXPECT_TRUE(there == original || there == fresh);
      EXPECT_TRUE((fs::status(exe).permissions() & fs::perms::owner_exec) != fs::perms::none);
      start_again();
      // The next start leaves that launcher alone in the folder.
      EXPECT_TRUE(folder() == (std::map<std::string, std::string>{{"quillmarsh-cli", there}}));
    }
  }

  // Refusing the first link with EPERM makes the update keep a copy instead: .old holds the full
  // original with owner execute permission.
  Run copied =
      update_under({{"QM_FAULT_CALL", "link"}, {"QM_FAULT_NTH", "1"}, {"QM_FAULT_ERRNO", "EPERM"}});
  EXPECT_EQ(copied.out, "{\"ok\":true}\n");
  EXPECT_TRUE(folder() == (std::map<std::string, std::string>{{"quillmarsh-cli", fresh},
                                                              {"quillmarsh-cli.old", original}}));
  EXPECT_TRUE((fs::status(dir / "quillmarsh-cli.old").permissions() & fs::perms::owner_exec) !=
              fs::perms::none);
}
#endif

}  // namespace
}  // namespace qm
