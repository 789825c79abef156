#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

struct CliRun {
  int code;
  std::string out;
};

CliRun cli(const std::vector<std::string>& args) {
  auto r = platform::run_and_wait(QM_CLI_PATH, args, /*capture=*/true);
  EXPECT_TRUE(r.finished) << r.error;
  return r.finished ? CliRun{r.finished->exit_code, r.finished->out} : CliRun{-1, ""};
}

TEST(Cli, Contract) {
  test::TempDir tmp;
  test::ScopedHome home(tmp.path());
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // prefix of standard output
  } cases[] = {
      {{"call", "get_status"}, 0, "{\"ok\":{\"install_dir\":"},
      {{"call", "set_pack_wanted", R"({"id":"Bad","wanted":true})"}, 1,
       "{\"err\":\"bad_manifest|pack\"}\n"},
      {{"call", "cancel_sync", "{}"}, 0, "{\"ok\":null}\n"},
      {{"call"}, 2, ""},
      {{"call", "get_status", "[1]"}, 2, ""},
      {{"call", "get_status", "{"}, 2, ""},
      {{}, 2, ""},
  };
  for (const auto& c : cases) {
    CliRun r = cli(c.args);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
  }
}

}  // namespace
}  // namespace qm
