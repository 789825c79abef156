// Signing with the real publishing tool: keys as a studio makes them, every
// document a launcher fetches signed, and check telling what is wrong.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

platform::Finished publish(const std::vector<std::string>& args) {
  auto r = platform::run_and_wait(QM_PUBLISH_PATH, args, /*capture=*/true);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? *r : platform::Finished{};
}

std::string line_of(const std::string& out) { return out.substr(0, out.find('\n')); }

TEST(PublishSign, KeysSigningAndCheck) {
  test::TempDir tmp;
  std::string srv = (tmp / "srv").string(), key = (tmp / "studio.pem").string();
  write_file(tmp / "game/Game", "program");
  write_file(tmp / "keys.txt", "");

  auto made = publish({"keygen", "--out", key});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(key).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  // An existing key is never overwritten.
  EXPECT_NE(publish({"keygen", "--out", key}).exit_code, 0);
  write_file(tmp / "keys.txt", "# the studio\n" + line_of(made.out) + "\n");

  // openssl's own key works as well.
  std::string other = (tmp / "other.pem").string();
  ASSERT_EQ(platform::run_and_wait("openssl", {"genpkey", "-algorithm", "ed25519", "-out", other},
                                   false)->exit_code, 0);

  auto built = publish({"build", "-r", srv, (tmp / "game").string(), "-v", "1.0.0", "--exe", "Game",
                        "--key", key});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  std::string manifest = line_of(built.out);
  ASSERT_EQ(publish({"game", "-r", srv, manifest, "--key", key, "--expires", "30"}).exit_code, 0);
  EXPECT_TRUE(fs::exists(tmp / "srv" / (manifest + ".sig")));
  EXPECT_NE(read_file(tmp / "srv/channels/stable.json.sig").find("\"expires\""), std::string::npos);

  auto check = [&](const std::string& keys_file) {
    return publish({"check", "-r", srv, "--public-key", keys_file});
  };
  auto good = check((tmp / "keys.txt").string());
  EXPECT_EQ(good.exit_code, 0) << good.out;
  EXPECT_NE(good.out.find("2 signatures checked"), std::string::npos) << good.out;

  // Re-signed with a key the launcher does not know.
  ASSERT_EQ(publish({"sign", "-r", srv, "--key", other}).exit_code, 0);
  auto unknown = check((tmp / "keys.txt").string());
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.out.find("channels/stable.json: unknown key"), std::string::npos) << unknown.out;

  ASSERT_EQ(publish({"sign", "-r", srv, "--key", key}).exit_code, 0);
  fs::remove(tmp / "srv" / (manifest + ".sig"));
  auto missing = check((tmp / "keys.txt").string());
  EXPECT_NE(missing.out.find(manifest + ": missing signature"), std::string::npos) << missing.out;

  EXPECT_NE(publish({"sign", "-r", srv, "--key", (tmp / "keys.txt").string()}).exit_code, 0);
}

}  // namespace
}  // namespace qm
