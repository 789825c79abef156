/*
 * Tests the Visual C++ runtime check, its install and its place in launching. vc_runtime_present
 * needs three DLLs in a given folder. provide_vc_runtime downloads the installer into a temporary
 * folder and runs it through PowerShell with elevation. launch_game calls provide_vc_runtime
 * before it reads the install record. VcInstallTest serves the installer from a loopback server
 * and puts a shell script named powershell first on PATH, so each run can be checked by its
 * arguments, the installer it saw and the events sent.
 */
#include "main/vc_runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "main/launch.h"
#include "sync/records.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Gathers events as "name payload-json" strings. The mutex guards the list in case emit is called
// from another thread.
class RecordingHost : public Host {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(event + " " + payload.dump());
  }
  void request_exit() override {}
  std::mutex mu;
  std::vector<std::string> events;
};

// Sets an environment variable (or removes it) for one scope.
class ScopedEnv {
 public:
  // The old value is copied into a string because a later setenv may invalidate the pointer getenv
  // returned. name must outlive the object, since only the pointer is kept.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old) old_ = old;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  // Puts back the previous value, or unsets the variable if it was not set before.
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

const char* const kFiles[] = {"vcruntime140.dll", "vcruntime140_1.dll", "msvcp140.dll"};

TEST(VcRuntimeTest, PresentOnlyWithAllThreeFiles) {
  test::TempDir tmp;
  struct Case {
    std::vector<const char*> files;
    bool present;
  } cases[] = {
      {{"vcruntime140.dll", "vcruntime140_1.dll", "msvcp140.dll"}, true},
      {{"vcruntime140.dll", "msvcp140.dll"}, false},
      {{"vcruntime140_1.dll", "msvcp140.dll"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    // The folder is recreated for every case so files from an earlier case cannot count toward a
    // later one.
    fs::remove_all(tmp / "System32");
    fs::create_directories(tmp / "System32");
    for (const char* f : c.files) write_file(tmp / "System32" / f, "dll");
    EXPECT_EQ(vc_runtime_present(tmp / "System32"), c.present) << c.files.size();
  }
  // Where the game runs natively there is nothing to install.
  EXPECT_FALSE(vc_runtime_place());
  // With no place to install into, the runtime is taken as satisfied.
  EXPECT_TRUE(vc_runtime_ok());
}

// A real download from a loopback server, and a stand-in "powershell" on PATH
// that records its arguments and the installer it was given, and may put the
// missing file in place.
class VcInstallTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  test::HttpServer server;
  fs::path bin = tmp / "bin";
  fs::path system = tmp / "System32";
  fs::path temp = tmp / "temp";
  fs::path args_file = tmp / "args.txt";
  fs::path seen_file = tmp / "installer-seen";
  // The length is given so the embedded NUL byte and the bytes after it are kept, which shows the
  // download is copied byte for byte.
  std::string installer_bytes = std::string("MZ installer\0bytes", 18);
  const char* old_path = std::getenv("PATH");
  ScopedEnv path{"PATH", (bin.string() + ":" + (old_path ? old_path : "")).c_str()};
  RecordingHost host;

  void SetUp() override {
    server.route("/vc_redist.x64.exe", [this](const test::Request&) {
      return test::Response::text(200, installer_bytes, "application/octet-stream");
    });
    // Only two of the three DLLs are written, so the runtime is missing until vcruntime140_1.dll
    // appears.
    for (const char* f : {"vcruntime140.dll", "msvcp140.dll"}) write_file(system / f, "dll");
    fs::create_directories(bin);
    fs::create_directories(temp);
  }

  // The script writes each argument on its own line and copies the installer as it stood when the
  // script ran. It can create the missing DLL and then exits with the given code. owner_all makes
  // it executable.
  void stand_in_powershell(int exit_code, bool installs) {
    fs::path installer = temp / kVcInstallerName;
    std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                         args_file.string() + "'\ncp '" + installer.string() + "' '" +
                         seen_file.string() + "'\n";
    if (installs) script += ": > '" + (system / "vcruntime140_1.dll").string() + "'\n";
    script += "exit " + std::to_string(exit_code) + "\n";
    write_file(bin / "powershell", script);
    fs::permissions(bin / "powershell", fs::perms::owner_all);
  }

  VcRuntimePlace place(const std::string& path = "/vc_redist.x64.exe") {
    return VcRuntimePlace{system, server.url(path), temp};
  }
};

TEST_F(VcInstallTest, InstallsThroughElevatedPowerShell) {
  struct Case {
    const char* name;
    int exit_code;
    bool installs;
    std::string error;
  } cases[] = {
      {"installed", 0, true, ""},
      {"declined", 1, false, "vcredist_failed|declined or failed"},
      {"declined after installing", 1, true, "vcredist_failed|declined or failed"},
      {"still missing", 0, false, "vcredist_failed|declined or failed"},
  };
  fs::path installer = temp / kVcInstallerName;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(system / "vcruntime140_1.dll");
    fs::remove(args_file);
    host.events.clear();
    // A longer stale installer proves the download replaces the file entirely rather than writing
    // over its start.
    write_file(installer, "an older, longer, partly written installer");
    stand_in_powershell(c.exit_code, c.installs);

    // The expected results show a run succeeds only when the exit code is 0 and the DLL exists
    // afterward: exit 1 fails even with the DLL installed, and exit 0 fails without it.
    auto err = provide_vc_runtime(host, place());
    EXPECT_EQ(err.text(), c.error);
    EXPECT_EQ(read_file(seen_file), installer_bytes);
    // The installer is deleted after it has run, whatever the outcome.
    EXPECT_FALSE(fs::exists(installer));
    EXPECT_EQ(read_file(args_file),
              "-NoProfile\n-Command\nStart-Process -FilePath '" + installer.string() +
                  "' -ArgumentList '/install','/quiet','/norestart' -Verb RunAs -Wait\n");
    EXPECT_EQ(host.events, std::vector<std::string>{"launch-status \"vcredist\""});
  }
}

// With all three DLLs present, nothing is downloaded, no event is sent and PowerShell is not
// started.
TEST_F(VcInstallTest, NothingHappensWhenPresent) {
  write_file(system / "vcruntime140_1.dll", "dll");
  stand_in_powershell(0, false);
  EXPECT_TRUE((provide_vc_runtime(host, place())).ok());
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(host.events.empty());
  EXPECT_FALSE(fs::exists(args_file));
}

// The status event is sent before the download, yet a 404 leaves no installer file and starts no
// PowerShell.
TEST_F(VcInstallTest, FailedDownloadWritesAndRunsNothing) {
  stand_in_powershell(0, true);
  std::string url = server.url("/missing.exe");
  auto err = provide_vc_runtime(host, place("/missing.exe"));
  EXPECT_EQ(err.text(),
            "vcredist_failed|HTTP status client error (404 Not Found) for url (" + url + ")");
  EXPECT_FALSE(fs::exists(temp / kVcInstallerName));
  EXPECT_FALSE(fs::exists(args_file));
  EXPECT_EQ(host.events, std::vector<std::string>{"launch-status \"vcredist\""});
}

// When PowerShell cannot be started, the spawn error is returned and the downloaded installer is
// left in place.
TEST_F(VcInstallTest, PowerShellThatCannotStartLeavesTheInstaller) {
  ScopedEnv only_bin("PATH", bin.c_str());  // no powershell in it
  auto err = provide_vc_runtime(host, place());
  EXPECT_EQ(err.text(), "vcredist_failed|No such file or directory (os error 2)");
  EXPECT_EQ(read_file(temp / kVcInstallerName), installer_bytes);
}

// A user name such as O'Brien in the temporary folder must not end the
// quoted path early; PowerShell also ends such strings at typographic quotes.
TEST(VcRuntimeTest, QuotesInThePathAreDoubled) {
  struct Case {
    const char* path;
    const char* quoted;
  } cases[] = {
      {"/tmp/O'Brien/i.exe", "'/tmp/O''Brien/i.exe'"},
      {"C:\\x\xE2\x80\x99y\\i.exe", "'C:\\x\xE2\x80\x99\xE2\x80\x99y\\i.exe'"},
      {"/tmp/''/i.exe", "'/tmp/''''/i.exe'"},
  };
  // Each single quote is doubled, so "''" becomes "''''", and the result is wrapped in single
  // quotes.
  for (const auto& c : cases) {
    auto args = installer_command_args(c.path);
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[2], std::string("Start-Process -FilePath ") + c.quoted +
                           " -ArgumentList '/install','/quiet','/norestart' -Verb RunAs -Wait");
  }
}

// The runtime comes before anything about the game is read.
TEST_F(VcInstallTest, LaunchProvidesTheRuntimeFirst) {
  fs::path install = tmp / "game";
  fs::path trace = tmp / "started";
  write_file(install / "Game.sh", "#!/bin/sh\n: > '" + trace.string() + "'\n");
  fs::permissions(install / "Game.sh", fs::perms::owner_all);
  ASSERT_TRUE((write_record(install, "", InstalledState{"1", "Game.sh", {}})).ok());
  AppState app{Settings{}};
  app.settings.install_dir = install.string();
  app.settings.close_on_launch = false;

  stand_in_powershell(1, false);
  // A valid record exists, but the declined install stops the launch first.
  Reply r = launch_game(app, host, place());
  EXPECT_EQ(r.error, "vcredist_failed|declined or failed");

  // With the record gone, a successful install still happens first, and only then is the missing
  // record reported.
  fs::remove(record_path(install, ""));
  stand_in_powershell(0, true);
  r = launch_game(app, host, place());
  EXPECT_EQ(r.error, "not_installed");
  EXPECT_TRUE(vc_runtime_present(system));
  // The game script never ran in either attempt.
  EXPECT_FALSE(fs::exists(trace));
}

}  // namespace
}  // namespace qm
