// Channel editing: the document written must decode with the launcher's own
// channel reader and say what was published.
#include <gtest/gtest.h>


#include "base/clock.h"
#include "base/sha256.h"
#include "base/signature.h"
#include "publish/build.h"
#include "publish/failure.h"
#include "publish/channel_edit.h"
#include "publish/check.h"
#include "publish/tree.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "tools/publish_options.h"

namespace qm {
namespace {

using test::read_file;
using test::write_file;

// Returns the manifest path relative to the server root, or an empty string after recording the
// failure.
std::string built(const BuildOptions& o) {
  Result<BuildResult> r = publish_build(o);
  if (!r.ok()) ADD_FAILURE() << failure_text(r.error());
  return r.ok() ? r->manifest_path : "";
}

// Loads a channel by name, "stable" by default, and returns a default Channel after recording a
// failure.
Channel loaded(const fs::path& root, const std::string& name = "stable") {
  Result<Channel> c = load_channel(root, name);
  if (!c.ok()) ADD_FAILURE() << failure_text(c.error());
  return c.ok() ? *c : Channel{};
}

TEST(PublishChannel, EditsReadBackThroughTheLaunchersDecoder) {
  test::TempDir tmp;
  fs::path srv = tmp / "srv";
  write_file(tmp / "game/Game", "program");
  write_file(tmp / "game/Data/a.pak", "shared");
  write_file(tmp / "game/Data/b.pak", "shared");
  write_file(tmp / "harbor/Packs/harbor/h.dat", "harbor data");
  write_file(tmp / "launcher.exe", "launcher program");
  std::string game = built(test::build_options(tmp / "game", srv, "1.2.0", "", "Game"));
  std::string harbor = built(test::build_options(tmp / "harbor", srv, "3", "harbor"));

  // A channel with no file yet loads without error, with an empty version.
  Channel c = loaded(srv);  // no file yet: nothing published
  EXPECT_EQ(c.version, "");
  ASSERT_TRUE(set_game(c, srv, game).ok());
  PackEdit pack{"harbor", harbor, {{"en", "Harbor"}, {"fr", "Port"}}, {{"en", "Ships"}}, true};
  ASSERT_TRUE(set_pack(c, srv, pack).ok());
  Note note{"1.2.0", "2026-03-01", "Spring", {"Boats", "Fish"},
            R"({"fr":{"items":["Bateaux"],"title":"Printemps"}})"};
  set_note(c, note);
  // This note is set after the 1.2.0 note, and the read-back lists it first.
  set_note(c, Note{"1.1.0", "", "Older", {}, ""});
  c.message = "Welcome";
  c.links["site"] = "https://example.org/";
  ASSERT_TRUE(set_launcher(c, srv, tmp / "launcher.exe", "1.0.8").ok());
  ASSERT_TRUE(save_channel(srv, "stable", c).ok());

  auto doc = parse_channel(read_file(srv / "channels/stable.json"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->version, "1.2.0");
  EXPECT_EQ(doc->manifest, "manifests/game-1.2.0.json");
  // The game's files are "program" (7) and two copies of "shared", counted once (6).
  EXPECT_EQ(doc->size, 7u + 6);  // "shared" counted once
  ASSERT_EQ(doc->packs.size(), 1u);
  EXPECT_EQ(doc->packs[0].id, "harbor");
  EXPECT_EQ(doc->packs[0].version, "3");
  // The announced hashes are of the manifest files' bytes as stored on the server.
  EXPECT_EQ(doc->manifest_sha256, sha256_hex(read_file(srv / doc->manifest)));
  EXPECT_EQ(doc->packs[0].manifest_sha256, sha256_hex(read_file(srv / doc->packs[0].manifest)));
  EXPECT_EQ(doc->packs[0].size, 11u);
  EXPECT_EQ(doc->packs[0].name.at("fr"), "Port");
  EXPECT_TRUE(doc->packs[0].is_default);
  ASSERT_EQ(doc->notes.size(), 2u);  // newest first
  EXPECT_EQ(doc->notes[0].version, "1.1.0");
  EXPECT_EQ(doc->notes[1].i18n, R"({"fr":{"items":["Bateaux"],"title":"Printemps"}})");
  EXPECT_EQ(doc->message, "Welcome");
  ASSERT_TRUE(doc->launcher);
  EXPECT_EQ(doc->launcher->sha256, sha256_hex("launcher program"));
  // The launcher's url is relative to the server root and points at a stored copy of the given
  // file.
  EXPECT_EQ(read_file(srv / doc->launcher->url), "launcher program");

  // Changing a pack keeps what was not given; replacing a note keeps its place.
  c = loaded(srv);
  // An empty manifest keeps the pack's build. The names merge: "en" and "fr" stay and "de" is
  // added, making three. The false default flag replaces the earlier true.
  ASSERT_TRUE(set_pack(c, srv, PackEdit{"harbor", "", {{"de", "Hafen"}}, {}, false}).ok());
  set_note(c, Note{"1.2.0", "", "Spring, again", {}, ""});
  ASSERT_TRUE(save_channel(srv, "stable", c).ok());
  c = loaded(srv);
  EXPECT_EQ(c.packs[0].name.size(), 3u);
  EXPECT_EQ(c.packs[0].manifest, "manifests/pack-harbor-3.json");
  EXPECT_FALSE(c.packs[0].is_default);
  // The 1.2.0 note is replaced in place and stays second.
  EXPECT_EQ(c.notes[1].title, "Spring, again");
  // A tree check with no channel named finds nothing wrong after all these edits.
  EXPECT_TRUE(check_tree(srv, {}).problems.empty());
}

TEST(PublishChannel, Refusals) {
  test::TempDir tmp;
  fs::path srv = tmp / "srv";
  write_file(tmp / "game/Game", "program");
  write_file(tmp / "harbor/h.dat", "h");
  std::string game = built(test::build_options(tmp / "game", srv, "1", "", "Game"));
  std::string harbor = built(test::build_options(tmp / "harbor", srv, "1", "harbor"));
  Channel c;
  // The game slot refuses a pack's manifest, a manifest that does not exist, and a path that
  // climbs out of the server folder.
  EXPECT_FALSE(set_game(c, srv, harbor).ok());                      // a pack's build
  EXPECT_FALSE(set_game(c, srv, "manifests/none.json").ok());
  EXPECT_FALSE(set_game(c, srv, "../game/Game").ok());
  EXPECT_FALSE(set_pack(c, srv, PackEdit{"Harbor", harbor, {}, {}, std::nullopt}).ok());  // the id rule
  EXPECT_FALSE(set_pack(c, srv, PackEdit{"harbor", game, {}, {}, std::nullopt}).ok());    // the game's build
  EXPECT_FALSE(set_pack(c, srv, PackEdit{"harbor", "", {}, {}, std::nullopt}).ok());          // new, without a build
  // Removing a pack the channel does not hold fails.
  EXPECT_FALSE(remove_pack_entry(c, "harbor").ok());
  // Channel names may not climb out of the channels folder or use capital letters.
  EXPECT_FALSE(save_channel(srv, "../x", c).ok());
  EXPECT_FALSE(load_channel(srv, "Stable").ok());
  // The refused edits left the channel as it was.
  EXPECT_EQ(c.version, "");
  EXPECT_TRUE(c.packs.empty());

  // A hand-edited channel that the launcher would reject is not silently rewritten.
  write_file(srv / "channels/beta.json", R"({"links": null})");
  EXPECT_FALSE(load_channel(srv, "beta").ok());
}

// The tool's mirrors command, what show prints of it, and check's word on a
// hand-edited list.
TEST(PublishChannel, Mirrors) {
  test::TempDir tmp;
  std::string srv = (tmp / "srv").string();
  write_file(tmp / "game/Game", "program");
  std::string game = built(test::build_options(tmp / "game", srv, "1", "", "Game"));
  Channel c;
  ASSERT_TRUE(set_game(c, srv, game).ok());
  ASSERT_TRUE(save_channel(srv, "stable", c).ok());
  // Puts "-r <srv>" after the command name, so args[0] stays the command. A failed launch gives a
  // default Finished for the checks to run against.
  auto tool = [&](std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"-r", srv});
    auto r = platform::run_and_wait(QM_PUBLISH_PATH, args, /*capture=*/true);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : platform::Finished{};
  };

  // The stored list drops the trailing slash and the user:pw credentials.
  auto set = tool({"mirrors", "https://cdn.example/game/", "http://user:pw@m2.example/g"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(loaded(srv).mirrors,
            (std::vector<std::string>{"https://cdn.example/game", "http://m2.example/g"}));
  EXPECT_NE(tool({"show"}).out.find(R"("mirrors": [
    "https://cdn.example/game",)"), std::string::npos);
  EXPECT_EQ(tool({"check"}).exit_code, 0);

  // One address with an unusable scheme refuses the whole list, and its address is named on
  // stderr.
  auto refused = tool({"mirrors", "https://ok.example/g", "ftp://files.example/g"});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("ftp://files.example/g"), std::string::npos) << refused.err;
  EXPECT_EQ(loaded(srv).mirrors.size(), 2u);  // as it was
  // These two differ only by the trailing slash that is dropped, so they are one mirror given
  // twice and the command fails.
  EXPECT_NE(tool({"mirrors", "https://a.example/g", "https://a.example/g/"}).exit_code, 0);
  // A bare mirrors command fails; emptying the list needs --clear.
  EXPECT_NE(tool({"mirrors"}).exit_code, 0);
  EXPECT_EQ(tool({"mirrors", "--clear"}).exit_code, 0);
  EXPECT_TRUE(loaded(srv).mirrors.empty());

  std::string text = read_file(fs::path(srv) / "channels/stable.json");
  // Splices a mirrors member before the document's last brace: one usable address, one with a
  // gopher scheme, and a number. Check reports exactly two problems, in list order.
  text.insert(text.rfind('}'), R"(,"mirrors":["https://fine.example/g","gopher://old.example/g",7])");
  write_file(fs::path(srv) / "channels/stable.json", text);
  CheckReport report = check_tree(srv, {});
  ASSERT_EQ(report.problems.size(), 2u);
  EXPECT_NE(report.problems[0].find("gopher://old.example/g is not a usable address"),
            std::string::npos) << report.problems[0];
  EXPECT_NE(report.problems[1].find("mirror 7 "), std::string::npos) << report.problems[1];
}

TEST(PublishCheck, FindsMissingAndCorruptContents) {
  test::TempDir tmp;
  fs::path srv = tmp / "srv";
  write_file(tmp / "game/Game", "program");
  write_file(tmp / "game/Data/a.pak", "aaaa");
  write_file(tmp / "game/Data/b.pak", "bbbb");
  write_file(tmp / "game/Data/c.pak", "cccc");
  Channel c;
  ASSERT_TRUE(set_game(c, srv, built(test::build_options(tmp / "game", srv, "1", "", "Game"))).ok());
  ASSERT_TRUE(save_channel(srv, "stable", c).ok());
  CheckReport good = check_tree(srv, {});
  EXPECT_TRUE(good.problems.empty());
  // Four blobs: "program", "aaaa", "bbbb" and "cccc".
  EXPECT_EQ(good.blobs, 4u);

  fs::remove(blob_path(srv, sha256_hex("aaaa")));
  write_file(blob_path(srv, sha256_hex("bbbb")), "BBBB");   // same size, other bytes
  write_file(blob_path(srv, sha256_hex("cccc")), "cccc!");  // cut or grown
  // Only the stable channel is checked. Each of the three damaged blobs gives one problem, named
  // by the blob path's two-character prefix.
  CheckReport bad = check_tree(srv, {"stable"});
  ASSERT_EQ(bad.problems.size(), 3u);
  std::string all;
  for (const auto& p : bad.problems) all += p + "\n";
  EXPECT_NE(all.find("missing blobs/" + sha256_hex("aaaa").substr(0, 2)), std::string::npos) << all;
  // A missing blob's problem also names the file of the build that needs it.
  EXPECT_NE(all.find("Data/a.pak"), std::string::npos) << all;
  EXPECT_NE(all.find("corrupt blobs/" + sha256_hex("bbbb").substr(0, 2)), std::string::npos) << all;
  EXPECT_NE(all.find("corrupt blobs/" + sha256_hex("cccc").substr(0, 2)), std::string::npos) << all;

  // A channel whose version is not its build's would leave players updating forever.
  c.version = "2";
  ASSERT_TRUE(save_channel(srv, "beta", c).ok());
  CheckReport beta = check_tree(srv, {"beta"});
  ASSERT_FALSE(beta.problems.empty());
  EXPECT_NE(beta.problems[0].find("never be up to date"), std::string::npos);
  // Naming a channel that has no file is a problem in itself.
  EXPECT_FALSE(check_tree(srv, {"nightly"}).problems.empty());

  // A manifest changed after the channel announced it.
  c.version = "1";
  ASSERT_TRUE(save_channel(srv, "stable", c).ok());
  write_file(srv / c.manifest, read_file(srv / c.manifest) + "\n");
  CheckReport changed = check_tree(srv, {"stable"});
  ASSERT_EQ(changed.problems.size(), bad.problems.size() + 1);
  EXPECT_NE(changed.problems[0].find(c.manifest + " is not the manifest the channel announces"),
            std::string::npos)
      << changed.problems[0];
}

TEST(PublishCheck, NamesWindowsCannotHold) {
  test::TempDir tmp;
  fs::path srv = tmp / "srv";
  write_file(tmp / "game/Game", "program");
  Channel c;
  ASSERT_TRUE(set_game(c, srv, built(test::build_options(tmp / "game", srv, "1", "", "Game"))).ok());
  // Without this, each hand-written manifest below would also be reported as unannounced, and the
  // count of exactly one problem would fail.
  c.manifest_sha256.reset();  // the manifest is edited by hand below
  ASSERT_TRUE(save_channel(srv, "stable", c).ok());
  // Each entry reuses the published blob's digest, so the name is the only thing wrong.
  std::string h = sha256_hex("program");
  struct Case {
    std::string files;
    std::string problem;
  } cases[] = {
      {R"({"p":"Game","s":7,"h":")" + h + R"("},{"p":"LPT1.dat","s":7,"h":")" + h + "\"}",
       "bad_manifest|LPT1.dat (a device name on Windows)"},
      {R"({"p":"Game","s":7,"h":")" + h + R"("},{"p":"GAME","s":7,"h":")" + h + "\"}",
       "bad_manifest|GAME (Game and GAME differ only in letter case"},
      {R"({"p":"Game","s":7,"h":")" + h + R"("},{"p":"Game/","s":1,"h":")" + h + "\"}",
       "bad_manifest|Game/ (Game and Game/ name one file with different contents)"},
  };
  for (const auto& k : cases) {
    write_file(srv / c.manifest, R"({"version":"1","exe":"Game","files":[)" + k.files + "]}");
    CheckReport report = check_tree(srv, {"stable"});
    ASSERT_EQ(report.problems.size(), 1u) << k.problem;
    EXPECT_NE(report.problems[0].find(k.problem), std::string::npos) << report.problems[0];
  }
}

TEST(PublishCheck, WarnsOfSignaturesDatedAhead) {
  test::TempDir tmp;
  fs::path srv = tmp / "srv";
  write_file(tmp / "game/Game", "program");
  Channel c;
  std::string manifest = built(test::build_options(tmp / "game", srv, "1", "", "Game"));
  ASSERT_TRUE(set_game(c, srv, manifest).ok());
  ASSERT_TRUE(save_channel(srv, "stable", c).ok());
  SigningKey key = *SigningKey::generate();
  // Signs the file's current bytes with the given issued time in seconds and writes the signature
  // beside it as <path>.sig.
  auto sign = [&](const std::string& path, uint64_t issued) {
    Signature s;
    s.path = path;
    s.issued = issued;
    ASSERT_TRUE(key.sign(s, read_file(srv / path)));
    write_file(srv / (path + ".sig"), encode_signature(s));
  };
  // Signatures issued now or a minute back give no warning.
  sign("channels/stable.json", seconds_now());
  sign(manifest, seconds_now() - 60);
  EXPECT_TRUE(check_tree(srv, {}).warnings.empty());
  sign("channels/stable.json", 4102444800);  // 2100-01-01
  CheckReport ahead = check_tree(srv, {});
  // A signature dated ahead is only a warning, never a problem, and the warning prints the date in
  // UTC.
  EXPECT_TRUE(ahead.problems.empty());
  ASSERT_EQ(ahead.warnings.size(), 1u);
  EXPECT_NE(ahead.warnings[0].find("channels/stable.json.sig is issued in the future (2100-01-01 00:00:00 UTC)"),
            std::string::npos)
      << ahead.warnings[0];
}

}  // namespace
}  // namespace qm
