#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Bare names (xdg-open, lspci) come from PATH, still without a shell: a file
// there that is not a program fails instead of being run by /bin/sh.
class BareNameTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path trace = tmp / "ran";
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";

  void SetUp() override {
    auto put = [&](const fs::path& p, const std::string& text, fs::perms mode) {
      write_file(p, text);
      fs::permissions(p, mode);
    };
    std::string script = "echo ran > '" + trace.string() + "'\n";
    put(tmp / "first/qm-text", script, fs::perms::owner_all);
    put(tmp / "first/qm-later", "#!/bin/sh\n" + script, fs::perms::owner_read);
    put(tmp / "second/qm-later", "#!/bin/sh\n" + script, fs::perms::owner_all);
    put(tmp / "first/qm-closed", "#!/bin/sh\n" + script, fs::perms::owner_read);
    setenv("PATH", ((tmp / "first").string() + ":" + (tmp / "second").string()).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path.c_str(), 1); }
};

TEST_F(BareNameTest, FindsTheFirstProgramOnPathAndNeverAShell) {
  struct Case {
    const char* name;
    std::string error;  // empty: it runs
  } cases[] = {
      {"qm-text", "Exec format error (os error 8)"},
      {"qm-missing", "No such file or directory (os error 2)"},
      {"qm-closed", "Permission denied (os error 13)"},
      {"qm-later", ""},  // past a file of that name that may not run
  };
  for (const auto& c : cases) {
    fs::remove(trace);
    EXPECT_EQ(platform::spawn_detached(c.name, {}).text(), c.error) << c.name;
    // The detached one is not waited for: wait for its trace, bounded.
    for (int i = 0; i < 500 && c.error.empty() && !fs::exists(trace); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(fs::exists(trace), c.error.empty()) << c.name;
    fs::remove(trace);
    auto waited = platform::run_and_wait(c.name, {}, /*capture=*/false);
    EXPECT_EQ(waited.error().text(), c.error) << c.name;
    EXPECT_EQ(fs::exists(trace), c.error.empty()) << c.name;
  }
}

}  // namespace
}  // namespace qm
