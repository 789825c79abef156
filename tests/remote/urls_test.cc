// The address forms the mirrors and the progress's server name are read in.
// Each system parses URLs with its own HTTP client: both must agree.
#include "remote/urls.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qm {
namespace {

TEST(UrlsTest, MirrorAddressesAndServerNames) {
  struct Case {
    std::string text;
    std::optional<std::string> mirror;  // nothing: refused as a mirror
    std::string server;                 // empty: not an address the client requests
  };
  const Case cases[] = {
      {"https://cdn.example/game/", "https://cdn.example/game", "https://cdn.example"},
      {"http://127.0.0.1:8080/g", "http://127.0.0.1:8080/g", "http://127.0.0.1:8080"},
      {"http://[::1]:8080/g", "http://[::1]:8080/g", "http://[::1]:8080"},
      {"https://player:secret@cdn.example/game", "https://cdn.example/game", "https://cdn.example"},
      {"https://cdn.example/game?token=1", std::nullopt, "https://cdn.example"},
      {"https://cdn.example/game#top", std::nullopt, "https://cdn.example"},
      {"https://cdn.example/a/../game", std::nullopt, ""},
      {"ftp://cdn.example/game", std::nullopt, ""},
      {"no address", std::nullopt, ""},
      {"http://cdn.example:99999/g", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mirror_address(c.text), c.mirror);
    EXPECT_EQ(server_name(c.text), c.server);
  }
}

}  // namespace
}  // namespace qm
