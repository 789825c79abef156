// A launcher that trusts a studio key, against releases made with the real
// publishing code and served on 127.0.0.1: what it accepts, what it refuses,
// and that a refusal changes nothing on disk.
#include <gtest/gtest.h>

#include <future>

#include "base/clock.h"
#include "main/accepted_channels.h"
#include "main/commands.h"
#include "publish/build.h"
#include "publish/channel_edit.h"
#include "publish/serve.h"
#include "publish/sign.h"
#include "remote/trust.h"
#include "support/temp_dir.h"
#include "tools/publish_options.h"

namespace qm {
namespace {

using test::read_file;
using test::write_file;

class NullHost : public Host {
 public:
  void emit(const std::string&, const Json&) override {}
  void request_exit() override {}
};

class SignedRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(srv_);
    server_ = std::make_unique<TreeServer>(srv_, [](const std::string&) {});
    Result<int> bound = server_->bind("127.0.0.1", 0);
    int port = bound.ok() ? *bound : -1;
    ASSERT_GT(port, 0) << bound.error().text();
    server_->start();
    setenv("QUILLMARSH_UPDATE_URL", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    trusted_keys() = {true, {studio_.public_key()}};
  }
  void TearDown() override {
    server_->stop();
    unsetenv("QUILLMARSH_UPDATE_URL");
    trusted_keys() = release_keys();
  }

  Reply call(const std::string& name, const Json& args = Json::object()) {
    std::promise<Reply> answer;
    dispatch(app_, host_, name, args, [&](Reply r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
  }
  std::string error_of(const std::string& name, const Json& args = Json::object()) {
    Reply r = call(name, args);
    return r.ok ? "ok" : r.error;
  }
  std::string url(const std::string& path) {
    return std::string(std::getenv("QUILLMARSH_UPDATE_URL")) + "/" + path;
  }

  // Publishes the game's build `version` with one file and signs both documents.
  std::string release(const std::string& version, const SigningKey& key,
                      std::optional<uint64_t> expires_days = std::nullopt) {
    write_file(tmp_ / version / "Game", "game " + version);
    BuildOptions build = test::build_options(tmp_ / version, srv_, version, "", "Game");
    build.replace = true;  // the cases below spoil published manifests
    auto built = publish_build(build);
    std::string manifest = built->manifest_path;
    auto c = load_channel(srv_, "stable");
    Channel channel = *c;
    EXPECT_TRUE(set_game(channel, srv_, manifest).ok());
    EXPECT_TRUE(save_channel(srv_, "stable", channel).ok());
    SignOptions options{&key, expires_days};
    EXPECT_TRUE(sign_document(srv_, manifest, options).ok());
    EXPECT_TRUE(sign_document(srv_, "channels/stable.json", options).ok());
    return manifest;
  }
  Json sync_args(const std::string& manifest) {
    return Json{{"item", ""}, {"manifest", manifest}, {"repair", false}};
  }

  test::TempDir tmp_;
  test::ScopedHome home_{tmp_.path()};
  fs::path srv_ = tmp_ / "srv";
  fs::path dir_ = tmp_ / "game";
  SigningKey studio_ = *SigningKey::generate();
  AppState app_{[this] {
    Settings s = default_settings();
    s.install_dir = dir_.string();
    return s;
  }()};
  NullHost host_;
  std::unique_ptr<TreeServer> server_;
};

TEST_F(SignedRelease, InstallsAndUpdates) {
  std::string m1 = release("1.0.0", studio_);
  ASSERT_EQ(error_of("fetch_channel"), "ok");
  ASSERT_EQ(error_of("sync_item", sync_args(m1)), "ok");
  EXPECT_EQ(read_file(dir_ / "Game"), "game 1.0.0");
  std::string m2 = release("1.1.0", studio_);
  ASSERT_EQ(error_of("fetch_channel"), "ok");
  ASSERT_EQ(error_of("sync_item", sync_args(m2)), "ok");
  EXPECT_EQ(read_file(dir_ / "Game"), "game 1.1.0");
}

TEST_F(SignedRelease, RefusedDocumentsChangeNothing) {
  std::string m1 = release("1.0.0", studio_);
  ASSERT_EQ(error_of("sync_item", sync_args(m1)), "ok");
  std::string installed = read_file(dir_ / ".quillmarsh/state.json");
  std::string m2 = release("1.1.0", studio_);
  const std::string channel = "channels/stable.json";
  auto flip_last_byte = [&](const std::string& path) {
    std::string text = read_file(srv_ / path);
    text.back() = text.back() == '\n' ? ' ' : '\n';
    write_file(srv_ / path, text);
  };
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string command;
    std::string error;
  };
  SigningKey stranger = *SigningKey::generate();
  std::vector<Case> cases = {
      {"a byte of the channel", [&] { flip_last_byte(channel); }, "fetch_channel",
       "untrusted|" + url(channel) + "|bad signature"},
      {"a byte of the manifest", [&] { flip_last_byte(m2); }, "sync_item",
       "untrusted|" + url(m2) + "|bad signature"},
      {"a byte of the signature",
       [&] {
         std::string sig = read_file(srv_ / (m2 + ".sig"));
         size_t at = sig.find("\"signature\": \"") + 20;
         sig[at] = sig[at] == 'A' ? 'B' : 'A';
         write_file(srv_ / (m2 + ".sig"), sig);
       },
       "sync_item", "untrusted|" + url(m2) + "|bad signature"},
      {"an unknown key", [&] { (void)sign_document(srv_, m2, {&stranger, std::nullopt}); }, "sync_item",
       "untrusted|" + url(m2) + "|unknown key"},
      {"a manifest under another version's path",
       [&] {
         fs::copy_file(srv_ / m1, srv_ / m2, fs::copy_options::overwrite_existing);
         fs::copy_file(srv_ / (m1 + ".sig"), srv_ / (m2 + ".sig"),
                       fs::copy_options::overwrite_existing);
       },
       "sync_item", "untrusted|" + url(m2) + "|bad signature"},
      {"a missing signature", [&] { fs::remove(srv_ / (m2 + ".sig")); }, "sync_item",
       "untrusted|" + url(m2) + "|missing signature"},
      {"an expired signature", [&] { (void)sign_document(srv_, channel, {&studio_, 0}); },
       "fetch_channel", "untrusted|" + url(channel) + "|expired"},
  };
  for (const auto& c : cases) {
    release("1.1.0", studio_);
    c.spoil();
    Json args = c.command == "sync_item" ? sync_args(m2) : Json::object();
    EXPECT_EQ(error_of(c.command, args), c.error) << c.name;
    EXPECT_EQ(read_file(dir_ / "Game"), "game 1.0.0") << c.name;
    EXPECT_EQ(read_file(dir_ / ".quillmarsh/state.json"), installed) << c.name;
  }
}

TEST_F(SignedRelease, AReplayedOlderChannelIsRefused) {
  release("1.0.0", studio_);
  std::string old_channel = read_file(srv_ / "channels/stable.json");
  // As the publisher signed it a while ago.
  Signature earlier;
  earlier.path = "channels/stable.json";
  earlier.issued = seconds_now() - 100;
  ASSERT_TRUE(studio_.sign(earlier, old_channel));
  std::string old_sig = encode_signature(earlier);
  release("1.1.0", studio_);
  ASSERT_EQ(error_of("fetch_channel"), "ok");
  write_file(srv_ / "channels/stable.json", old_channel);
  write_file(srv_ / "channels/stable.json.sig", old_sig);
  EXPECT_EQ(error_of("fetch_channel"),
            "untrusted|" + url("channels/stable.json") + "|older than accepted");
}

TEST_F(SignedRelease, AChannelDatedAheadDoesNotLockOutLaterOnes) {
  release("1.0.0", studio_);
  Signature ahead;
  ahead.path = "channels/stable.json";
  ahead.issued = 4102444800;  // 2100-01-01
  ASSERT_TRUE(studio_.sign(ahead, read_file(srv_ / ahead.path)));
  write_file(srv_ / "channels/stable.json.sig", encode_signature(ahead));
  ASSERT_EQ(error_of("fetch_channel"), "ok");
  ASSERT_TRUE(accepted_issue_time("stable"));
  EXPECT_LE(*accepted_issue_time("stable"), seconds_now());
  // Signed now, as the publisher does once the clock is right again.
  release("1.1.0", studio_);
  EXPECT_EQ(error_of("fetch_channel"), "ok");
}

TEST_F(SignedRelease, SelfUpdateTakesTheLauncherOfTheSignedChannelOnly) {
  release("1.0.0", studio_);
  Json forged = Json::parse(read_file(srv_ / "channels/stable.json"));
  forged["launcher"] = {{"version", "99.0.0"}, {"url", url("evil")}, {"sha256", std::string(64, 'a')}};
  // Before any signed channel was accepted, nothing is installed.
  EXPECT_EQ(error_of("self_update", Json{{"channel", forged}}), "untrusted|channel|missing signature");
  ASSERT_EQ(error_of("fetch_channel"), "ok");
  // The signed channel publishes no launcher: the page's forged one is ignored.
  Reply r = call("self_update", Json{{"channel", forged}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, false);
}

TEST_F(SignedRelease, ALauncherThatIsNotTheSignedOneIsRefused) {
  release("1.0.0", studio_);
  write_file(tmp_ / "launcher", "the studio's launcher");
  Channel channel = *load_channel(srv_, "stable");
  ASSERT_TRUE(set_launcher(channel, srv_, tmp_ / "launcher", "99.0.0").ok());
  ASSERT_TRUE(save_channel(srv_, "stable", channel).ok());
  ASSERT_TRUE(sign_document(srv_, "channels/stable.json", {&studio_, std::nullopt}).ok());
  ASSERT_EQ(error_of("fetch_channel"), "ok");
  // The server now hands out other bytes under the signed address.
  write_file(srv_ / channel.launcher->url, "a hostile program");
  Json page = Json::parse(read_file(srv_ / "channels/stable.json"));
  EXPECT_EQ(error_of("self_update", Json{{"channel", page}}), "launcher_corrupt");
}

TEST_F(SignedRelease, KeyLinesThatDoNotReadTrustNothing) {
  std::string m1 = release("1.0.0", studio_);
  std::string studio_line = format_public_key(studio_.public_key());
  for (const std::string& lines : {std::string("ed25519 AAAA\n"),
                                   "ed25519 " + std::string(43, 'A') + "=\n",  // the all-zero key
                                   studio_line + "\nnot a key\n"}) {
    SCOPED_TRACE(lines);
    trusted_keys() = trusted_keys_from(lines);
    EXPECT_EQ(error_of("fetch_channel"), "untrusted|" + url("channels/stable.json") + "|unknown key");
    EXPECT_EQ(error_of("sync_item", sync_args(m1)), "untrusted|" + url(m1) + "|unknown key");
  }
  EXPECT_FALSE(fs::exists(dir_ / "Game"));
  trusted_keys() = trusted_keys_from(studio_line + "\n");
  EXPECT_EQ(error_of("sync_item", sync_args(m1)), "ok");
  // A file of comments holds no key: nothing is asked.
  EXPECT_FALSE(trusted_keys_from("# none yet\n").required);
}

TEST_F(SignedRelease, WithoutKeysSignaturesAreNotAsked) {
  trusted_keys() = {};
  std::string m1 = release("1.0.0", studio_);
  ASSERT_EQ(error_of("sync_item", sync_args(m1)), "ok");
  std::string m2 = release("1.1.0", studio_);
  fs::remove(srv_ / (m2 + ".sig"));
  fs::remove(srv_ / "channels/stable.json.sig");
  ASSERT_EQ(error_of("fetch_channel"), "ok");
  ASSERT_EQ(error_of("sync_item", sync_args(m2)), "ok");
  EXPECT_EQ(read_file(dir_ / "Game"), "game 1.1.0");
}

}  // namespace
}  // namespace qm
