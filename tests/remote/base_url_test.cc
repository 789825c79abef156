#include <gtest/gtest.h>

#include "remote/urls.h"
#include "remote/scoped_env.h"

namespace qm {
namespace {

const char kDefault[] = "https://updates.quillmarsh.example/game";

TEST(BaseUrl, EnvironmentAndTrimming) {
  using V = std::optional<std::string>;
  struct Case {
    V first;   // QUILLMARSH_UPDATE_URL
    V second;  // TIDEWELL_UPDATE_URL
    std::string want;
  } cases[] = {
      {std::nullopt, std::nullopt, kDefault},
      {"http://127.0.0.1:9/game", "http://127.0.0.1:8/other", "http://127.0.0.1:9/game"},
      {std::nullopt, "http://127.0.0.1:8/game/", "http://127.0.0.1:8/game"},
      // White space only in the first: the default, and the second is not read.
      {"   ", "http://127.0.0.1:8/game", kDefault},
      {"", "http://127.0.0.1:8/game", kDefault},
      {"\t\n\u3000", std::nullopt, kDefault},
      {"https://h/game//", std::nullopt, "https://h/game"},
      {" https://h/game ", std::nullopt, " https://h/game "},
      {" https://h/game/", std::nullopt, " https://h/game"},
      {"///", std::nullopt, ""},
      // Credentials are dropped, and nothing else.
      {"http://user:secret@127.0.0.1:9/game/", std::nullopt, "http://127.0.0.1:9/game"},
      {"https://user@h/game", std::nullopt, "https://h/game"},
      {"https://u:p@ss@h/game", std::nullopt, "https://h/game"},
      {" https://u:p@h ", std::nullopt, " https://h "},
      {"https://h/game?key=a@b", std::nullopt, "https://h/game?key=a@b"},
      {"https://h/a@b/game", std::nullopt, "https://h/a@b/game"},
      {"https://h:8443/game", std::nullopt, "https://h:8443/game"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    env.set("QUILLMARSH_UPDATE_URL", c.first);
    env.set("TIDEWELL_UPDATE_URL", c.second);
    EXPECT_EQ(base_url(), c.want) << c.first.value_or("(unset)") << " / "
                                  << c.second.value_or("(unset)");
  }
}

TEST(BaseUrl, NotUtf8FallsThroughToTheSecond) {
  test::ScopedEnv env;
  env.set("QUILLMARSH_UPDATE_URL", std::string("http://h/\xff"));
  env.set("TIDEWELL_UPDATE_URL", "http://127.0.0.1:8/game");
  EXPECT_EQ(base_url(), "http://127.0.0.1:8/game");
}

}  // namespace
}  // namespace qm
