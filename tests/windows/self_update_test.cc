// A self-update on Windows, where the running launcher's file can be renamed
// away but not replaced: the swap takes two renames, and a launcher killed
// between them is mended by its next start.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/launcher_version.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "platform/platform.h"
#include "remote/scoped_env.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class WindowsSelfUpdateTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path dir = tmp / utf8_path("Zoë launcher");
  std::string original = read_file(utf8_path(QM_CLI_PATH));
  // A launcher too (Windows ignores bytes past a program's end), told apart.
  std::string fresh = original + "a newer one";

  void SetUp() override {
    // The program's libraries go where it goes.
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(utf8_path(QM_CLI_PATH).parent_path()))
      if (e.path().extension() == ".dll") fs::copy_file(e.path(), dir / e.path().filename());
  }

  std::map<std::string, std::string> launchers() {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() != ".dll")
        files[path_utf8(e.path().filename())] = read_file(e.path());
    return files;
  }

  // Starts the launcher at name, as the player would, and lets it end.
  void start(const std::string& name) {
    auto r = platform::run_and_wait(path_utf8(dir / name), {"call", "vc_runtime_ok", "{}"}, true);
    ASSERT_TRUE(r.ok()) << name << ": " << r.error().text();
    EXPECT_EQ(r->exit_code, 0) << name << ": " << r->out << r->err;
  }
};

TEST_F(WindowsSelfUpdateTest, TheRunningLauncherMovesAsideAndTheNewOneTakesItsPlace) {
  std::istringstream ports(read_file(utf8_path(QM_HTTP_FIXTURE) / "ports"));
  int plain = 0;
  ports >> plain;
  ASSERT_GT(plain, 0) << "no test server in " << QM_HTTP_FIXTURE;
  write_file(utf8_path(QM_HTTP_FIXTURE) / "files" / "launcher", fresh);
  write_file(dir / "quillmarsh-cli.exe", original);
  write_file(dir / "quillmarsh-cli.old", "left from an earlier update");
  write_file(dir / "quillmarsh-cli.new", "left from a failed update, and longer than the new file");
  test::ScopedEnv env;
  env.set("QUILLMARSH_UPDATE_URL", "http://127.0.0.1:" + std::to_string(plain) + "/files");

  const std::string channel = R"({"channel":{"launcher":{"version":")" +
                              std::string(kLauncherVersion) + R"(.1","url":"/launcher","sha256":")" +
                              sha256_hex(fresh) + "\"}}}";
  auto r = platform::run_and_wait(path_utf8(dir / "quillmarsh-cli.exe"),
                                  {"call", "self_update", channel}, true);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The new launcher, started with no arguments, prints its help there too.
  EXPECT_EQ(r->out.rfind("{\"ok\":true}\r\n", 0), 0u) << r->out << r->err;
  EXPECT_EQ(r->exit_code, 0);
  // The new launcher, started, may already have deleted the old one.
  auto files = launchers();
  EXPECT_TRUE(files["quillmarsh-cli.exe"] == fresh);
  EXPECT_FALSE(files.count("quillmarsh-cli.new"));
  if (files.count("quillmarsh-cli.old")) EXPECT_TRUE(files["quillmarsh-cli.old"] == original);
}

// A kill between the two renames leaves the state prepared here; what a start
// from each name leaves, and what the start after it leaves.
TEST_F(WindowsSelfUpdateTest, TheNextStartFinishesASwapCutBetweenItsRenames) {
  using Files = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Files before;
    const char* started;
    Files after;
  } cases[] = {
      {"killed between the renames",
       {{"quillmarsh-cli.old", original}, {"quillmarsh-cli.new", fresh}},
       "quillmarsh-cli.old",
       {{"quillmarsh-cli.exe", fresh}, {"quillmarsh-cli.old", original}}},
      {"the old name in other letters",
       {{"quillmarsh-cli.OLD", original}, {"quillmarsh-cli.new", fresh}},
       "quillmarsh-cli.OLD",
       {{"quillmarsh-cli.exe", fresh}, {"quillmarsh-cli.OLD", original}}},
      {"a launcher at its path is never replaced",
       {{"quillmarsh-cli.exe", original}, {"quillmarsh-cli.old", original},
        {"quillmarsh-cli.new", fresh}},
       "quillmarsh-cli.old",
       {{"quillmarsh-cli.exe", original}, {"quillmarsh-cli.old", original}}},
      {"a launcher named like an old one, alone",
       {{"quillmarsh-cli.old", original}},
       "quillmarsh-cli.old",
       {{"quillmarsh-cli.old", original}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, _] : launchers()) fs::remove(dir / name);
    for (const auto& [name, bytes] : c.before) write_file(dir / name, bytes);
    start(c.started);
    EXPECT_TRUE(launchers() == c.after);
    // From its own path, the launcher leaves nothing beside it.
    if (!c.after.count("quillmarsh-cli.exe")) continue;
    start("quillmarsh-cli.exe");
    EXPECT_TRUE(launchers() == Files({{"quillmarsh-cli.exe", c.after.at("quillmarsh-cli.exe")}}));
  }
}

}  // namespace
}  // namespace qm
