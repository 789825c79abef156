// quillmarsh-cli as a new terminal user meets it: the real program against a
// server on 127.0.0.1, its texts and its exit statuses.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/launcher_version.h"
#include "base/sha256.h"
#include "main/commands.h"
#include "main/settings.h"
#include "main/terminal_text.h"
#include "platform/platform.h"
#include "remote/manifest.h"
#include "support/http_server.h"
#include "support/cli_run.h"
#include "support/temp_dir.h"
#include "sync/records.h"
#include "sync/state_lock.h"
#include "sync/sync_files.h"

namespace qm {
namespace {

using test::Request;
using test::Response;
using test::cli;
using test::CliRun;
using test::has;

// A channel with the game and two packs (harbor by default), its manifests
// and contents, and a second server that drops every connection (offline).
class Published {
 public:
  // Serves nothing yet: the test publishes its own channels and builds.
  struct Empty {};
  explicit Published(Empty) { drop_every_connection(); }

  Published() {
    std::string channel = R"({"version":"1","manifest":"m/game.json","size":8,"packs":[)"
                          R"({"id":"harbor","version":"1","manifest":"m/harbor.json","size":6,)"
                          R"("name":{"en":"The harbor"},"default":true},)"
                          R"({"id":"market","version":"1","manifest":"m/market.json","size":6,)"
                          R"("name":{"en":"The market"}}]})";
    serve("/channels/stable.json", channel);
    // Names the game's build as a version that build is not.
    serve("/channels/skewed.json", R"({"version":"2","manifest":"m/game.json","size":8})");
    publish("game", "1", "Game", {{"Game", "program"}, {"Data/a.pak", "a"}});
    publish("harbor", "1", "", {{"Packs/harbor/harbor.dat", "harbor"}});
    publish("market", "1", "", {{"Packs/market/market.dat", "market"}});
    drop_every_connection();
  }

  std::string url() const { return server_.url(); }
  std::string offline_url() const { return dead_.url(); }

  void serve(const std::string& path, const std::string& body) {
    server_.route(path, [body](const Request&) { return Response::text(200, body); });
  }
  // The contents go on blobs_on when given, else on this server.
  void publish(const std::string& name, const std::string& version, const std::string& exe,
               const std::vector<std::pair<std::string, std::string>>& files,
               test::HttpServer* blobs_on = nullptr) {
    Manifest m{version, exe, {}};
    for (const auto& [p, content] : files) {
      std::string h = sha256_hex(content);
      m.files.push_back({p, content.size(), sha256_digest(content)});
      auto shared = std::make_shared<const std::string>(content);
      (blobs_on ? *blobs_on : server_).route("/blobs/" + h.substr(0, 2) + "/" + h,
                    [shared](const Request& r) { return Response::bytes(shared, r); });
    }
    serve("/m/" + name + ".json", write_json(encode_manifest(m)));
  }

 private:
  void drop_every_connection() {
    dead_.fallback([](const Request&) {
      Response r;
      r.drop = true;
      return r;
    });
  }

  test::HttpServer server_;
  test::HttpServer dead_;
};

enum class Given {
  kFresh, kInstalled, kInstalledOffline, kInstalledDamaged, kInstalledBusy, kSettingsUnwritable,
  kOnSkewedChannel,
  kGameRecordUnreadable,  // installed, then a folder in the game's record's place
  kPackRecordUnreadable,  // installed, then a FIFO in the harbor pack's record's place
};
enum class After { kAnything, kChoiceNotMade, kGameKept, kGameRemoved, kPackKept };

// One player's machine: settings naming an install folder, the game and the
// harbor pack installed by the program itself when the setup asks for it.
class Machine {
 public:
  Machine(const Published& server, Given setup) {
    Settings s = default_settings();
    s.install_dir = dir().string();
    if (setup == Given::kOnSkewedChannel) s.channel = "skewed";
    EXPECT_TRUE((save_settings(s)).ok());
    setenv("QUILLMARSH_UPDATE_URL", server.url().c_str(), 1);
    if (setup == Given::kInstalled || setup == Given::kInstalledOffline ||
        setup == Given::kInstalledDamaged || setup == Given::kInstalledBusy ||
        setup == Given::kGameRecordUnreadable || setup == Given::kPackRecordUnreadable) {
      CliRun install = cli({"install"});
      EXPECT_EQ(install.code, 0) << install.out << install.err;
    }
    // Same size, another content: only a repair's hashing finds it.
    if (setup == Given::kInstalledDamaged) test::write_file(dir() / "Data/a.pak", "b");
    // Another process at work on the folder: this one holds its lock.
    if (setup == Given::kInstalledBusy) {
      auto taken = lock_state(dir(), /*create=*/false, lock_);
      EXPECT_TRUE(taken.ok() && *taken == platform::FileLock::kHeld);
    }
    fs::path broken = record_path(dir(), setup == Given::kGameRecordUnreadable ? "" : "harbor");
    if (setup == Given::kGameRecordUnreadable) {
      fs::remove(broken);
      fs::create_directories(broken);
    } else if (setup == Given::kPackRecordUnreadable) {
      fs::remove(broken);
      EXPECT_TRUE(test::make_fifo(broken));
    }
    if (setup == Given::kInstalledOffline) setenv("QUILLMARSH_UPDATE_URL", server.offline_url().c_str(), 1);
    // A folder where the file should be: the save's rename over it fails, even for root.
    if (setup == Given::kSettingsUnwritable) {
      fs::remove(settings_path());
      fs::create_directories(settings_path() / "x");
    }
  }
  ~Machine() { unsetenv("QUILLMARSH_UPDATE_URL"); }

  fs::path dir() const { return tmp_ / "Quillmarsh"; }
  const test::TempDir& tmp() const { return tmp_; }

 private:
  test::TempDir tmp_;
  test::ScopedHome home_{tmp_.path()};
  platform::FileLock lock_;
};

TEST(Cli, PlayerCommandsTextsAndExitStatuses) {
  Published server;
  const std::string offline_cause = "The update server cannot be reached";
  struct Case {
    Given setup;
    std::vector<std::string> args;
    int code;
    std::vector<std::string> says;      // each in standard output or error
    std::vector<std::string> not_says;  // none of these in either
    After after = After::kAnything;
  } cases[] = {
      {Given::kFresh, {"--version"}, 0, {std::string(kLauncherVersion) + "\n"}, {}},
      {Given::kFresh, {}, 2, {"status", "uninstall", "set-dir", "get_status"}, {}},
      {Given::kFresh, {"frob"}, 2, {"Unknown command \"frob\"", "install", "sync_item"}, {"subcommand is required"}},
      {Given::kFresh, {"pack", "frob"}, 2, {"Unknown command \"frob\"", "add", "remove"}, {}},
      {Given::kFresh, {"call", "--help"}, 0,
       {"sync_item {\"item\": string, \"manifest\": string, \"repair\": boolean, \"limit\"?: number}",
        "set_pack_wanted", "set_download_limit {\"kib\": number}"}, {"unknown command"}},
      {Given::kFresh, {"call", "get_status", "{"}, 2, {"ARGS is not valid JSON: ", "unexpected end of input"}, {}},
      {Given::kFresh, {"call", "get_status", R"({"a":1,"a":2})"}, 2, {"the key \"a\" is repeated"}, {}},
      {Given::kFresh, {"call", "get_status", "[1]"}, 2, {"must be a JSON object"}, {}},
      {Given::kFresh, {"call", "nosuch"}, 2, {"{\"err\":\"unknown command nosuch\"}"}, {}},
      {Given::kFresh, {"call", "set_pack_wanted", R"({"id":"harbor"})"}, 2,
       {"{\"err\":\"missing argument wanted for command set_pack_wanted\"}"}, {}, After::kChoiceNotMade},
      {Given::kFresh, {"call", "set_pack_wanted", R"({"id":"Bad","wanted":true})"}, 1,
       {"{\"err\":\"bad_manifest|pack\"}"}, {}, After::kChoiceNotMade},
      {Given::kFresh, {"pack", "remove", "Bad"}, 1, {"\"Bad\" is not a valid pack id"},
       {"published build", "Discord"}, After::kChoiceNotMade},
      {Given::kFresh, {"pack", "add", "a.b"}, 1, {"\"a.b\" is not a valid pack id"}, {"Discord"},
       After::kChoiceNotMade},
      {Given::kFresh, {"pack", "remove", "nosuch"}, 1, {"No pack \"nosuch\" is published or installed"},
       {}, After::kChoiceNotMade},
      {Given::kFresh, {"pack", "add", "nosuch"}, 1, {"No pack \"nosuch\" is published"}, {},
       After::kChoiceNotMade},
      {Given::kFresh, {"pack", "add", "market"}, 0, {"The market: Will be installed"}, {}},
      {Given::kFresh, {"status"}, 0, {"Not installed: Quillmarsh, The harbor"}, {"Packs:"}},
      {Given::kFresh, {"uninstall", "--yes"}, 1, {"The game is not installed."}, {}},
      {Given::kFresh, {"install", "--limit", "2MB"}, 2, {"--limit takes a rate like 500K or 2M"}, {}},
      {Given::kFresh, {"install", "--limit", "64M"}, 0, {"Up to date: Quillmarsh"}, {}},
      {Given::kInstalled, {"status"}, 0, {"Packs: harbor 1\n", "Up to date"}, {}},
      {Given::kOnSkewedChannel, {"install"}, 1, {"The published build is invalid (version)."},
       {"Up to date"}},
      {Given::kInstalled, {"packs"}, 0, {"Packs 1/2", "[x] harbor  The harbor  1  6 B  (Installed)"}, {}},
      {Given::kInstalled, {"pack", "remove", "harbor"}, 2, {"nothing was removed", "pack remove harbor --yes"},
       {"The harbor: removed"}, After::kPackKept},
      {Given::kInstalled, {"pack", "remove", "harbor", "--yes"}, 0, {"The harbor: removed"}, {}},
      {Given::kInstalled, {"uninstall"}, 2, {"nothing was removed", "uninstall --yes"}, {}, After::kGameKept},
      {Given::kInstalled, {"uninstall", "--yes"}, 0,
       {"Removed Quillmarsh 1 and the pack harbor 1 from ", "The folder, left empty, went too."},
       {"Removes the game files"}, After::kGameRemoved},
      {Given::kInstalled, {"repair"}, 0, {"3 files checked, none needed repairing.\n"}, {}},
      {Given::kInstalledDamaged, {"repair"}, 0, {"1 file repaired, 3 checked.\n", "Up to date"}, {}},
      // Busy is said first: before a question, before "Up to date".
      {Given::kInstalledBusy, {"uninstall"}, 1, {"An installation is already running."},
       {"[y/N]", "No terminal"}, After::kGameKept},
      {Given::kInstalledBusy, {"pack", "remove", "harbor"}, 1, {"An installation is already running."},
       {"No terminal"}, After::kPackKept},
      {Given::kInstalledBusy, {"install"}, 1, {"An installation is already running."}, {"Up to date"}},
      {Given::kInstalledBusy, {"repair"}, 1, {"An installation is already running."}, {"Up to date"}},
      {Given::kInstalledOffline, {"status"}, 0,
       {"Packs: harbor 1\n", "Offline \xE2\x80\x94 the update server cannot be reached (" + server.offline_url() +
                                  "/channels/stable.json).\n"},
       {offline_cause, "error sending"}},
      {Given::kInstalledOffline, {"packs"}, 0, {"Offline", "[x] harbor  1  (Installed)"},
       {"No packs available", offline_cause}},
      {Given::kInstalledOffline, {"pack", "remove", "market"}, 1, {"No pack \"market\" is installed or wanted"}, {},
       After::kChoiceNotMade},
      // A record that cannot be read is said, and nothing acts on a picture without it.
      {Given::kPackRecordUnreadable, {"status"}, 0,
       {"The install record ", "pack-harbor.json cannot be read (not a regular file)."},
       {"Up to date", "Packs:"}},
      {Given::kPackRecordUnreadable, {"repair"}, 1, {"pack-harbor.json cannot be read"}, {"Up to date"}},
      {Given::kPackRecordUnreadable, {"install"}, 1, {"pack-harbor.json cannot be read"}, {"Up to date"}},
      {Given::kPackRecordUnreadable, {"pack", "remove", "harbor"}, 1, {"pack-harbor.json cannot be read"},
       {": removed", ": not wanted"}},
      {Given::kGameRecordUnreadable, {"install"}, 1, {"state.json cannot be read (not a regular file)"},
       {"Install:", "Up to date"}},
      {Given::kGameRecordUnreadable, {"repair"}, 1, {"state.json cannot be read"}, {"not installed"}},
      {Given::kGameRecordUnreadable, {"play"}, 1, {"state.json cannot be read"}, {"not installed"}},
      {Given::kGameRecordUnreadable, {"uninstall", "--yes"}, 1, {"state.json cannot be read"},
       {"not installed", "Removes the game files"}},
      {Given::kSettingsUnwritable, {"set-dir", "/games"}, 1,
       {"The settings could not be saved to ", "QuillmarshLauncher/settings.json: "}, {}},
      {Given::kSettingsUnwritable, {"pack", "add", "market"}, 1, {"QuillmarshLauncher/settings.json: "}, {}},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += " " + a;
    SCOPED_TRACE("quillmarsh-cli" + name);
    Machine machine(server, c.setup);
    CliRun r = cli(c.args);
    std::string both = r.out + r.err;
    EXPECT_EQ(r.code, c.code) << both;
    for (const auto& part : c.says) EXPECT_TRUE(has(both, part)) << part << "\n" << both;
    for (const auto& part : c.not_says) EXPECT_FALSE(has(both, part)) << part << "\n" << both;
    switch (c.after) {
      case After::kAnything: break;
      case After::kChoiceNotMade: EXPECT_FALSE(load_settings().packs_chosen); break;
      case After::kGameKept:
        EXPECT_TRUE(test::record_of(machine.dir(), ""));
        EXPECT_TRUE(fs::exists(machine.dir() / "Data/a.pak"));
        break;
      case After::kPackKept:
        EXPECT_TRUE(test::record_of(machine.dir(), "harbor"));
        EXPECT_TRUE(fs::exists(machine.dir() / "Packs/harbor/harbor.dat"));
        break;
      case After::kGameRemoved:
        EXPECT_FALSE(test::record_of(machine.dir(), ""));
        EXPECT_FALSE(fs::exists(machine.dir() / "Data/a.pak"));
        break;
    }
  }
}

// Every text the server sends reaches the terminal with its controls shown,
// never obeyed: colours, screen clearing, the clipboard (OSC 52), C1 controls.
TEST(Cli, ServerTextCannotSteerTheTerminal) {
  const std::string esc = "\x1b", bel = "\x07", csi = "\xC2\x9B";
  const std::string osc52 = esc + "]52;c;cm0gLXJmIH4=" + bel, shown_osc52 = "\\x1b]52;c;cm0gLXJmIH4=\\x07";
  const std::string json_osc52 = "\\u001b]52;c;cm0gLXJmIH4=\\u0007";
  Published server{Published::Empty{}};
  // JSON carries the controls as \u escapes; the launcher reads them as the bytes.
  server.serve("/channels/stable.json",
               R"({"version":"1\u001b]52;c;cm0gLXJmIH4=\u0007","manifest":"m/game.json","size":8,)"
               R"("message":"Welcome\u001b[2J\u009b31m","launcher":{"version":"99.0.0\u001b[5m",)"
               R"("url":"l","sha256":"x"},"packs":[{"id":"harbor","version":"2\u009b2J",)"
               R"("manifest":"m/harbor.json","name":{"en":"Har\u001b[8mbor"},)"
               R"("description":{"en":"Boats\u0007\u007f"},"default":true}]})");
  server.publish("game", "1" + osc52, "Game", {{"Game", "program"}});
  server.publish("harbor", "2" + csi + "2J", "", {{"Packs/harbor/h.dat", "harbor"}});
  server.serve("/channels/broken.json", R"({"version":"1","manifest":"m/broken.json"})");
  server.publish("broken", "1", "Game", {{"../" + osc52, "x"}});
  struct Case {
    Given setup;
    std::string channel;
    std::vector<std::string> args;
    int code;
    std::vector<std::string> says;
  } cases[] = {
      {Given::kFresh, "stable", {"status"}, 0,
       {"Published: Quillmarsh 1" + shown_osc52, "Welcome\\x1b[2J\\x9b31m", "99.0.0\\x1b[5m is published",
        "Har\\x1b[8mbor"}},
      {Given::kFresh, "stable", {"packs"}, 0, {"Har\\x1b[8mbor  2\\x9b2J", "Boats\\x07\\x7f"}},
      {Given::kFresh, "stable", {"install"}, 0,
       {"Install: ", "Har\\x1b[8mbor (2/2)\n", "Up to date: Quillmarsh 1" + shown_osc52}},
      {Given::kInstalled, "stable", {"status"}, 0,
       {"Installed version 1" + shown_osc52, "Packs: harbor 2\\x9b2J"}},
      {Given::kFresh, "broken", {"install"}, 1, {"(../" + shown_osc52 + ")"}},
      {Given::kFresh, "stable", {"call", "fetch_channel"}, 0, {json_osc52, "Welcome\\u001b[2J\\u009b31m"}},
  };
  for (const auto& c : cases) {
    std::string name = c.channel;
    for (const auto& a : c.args) name += " " + a;
    SCOPED_TRACE(name);
    Machine machine(server, c.setup);
    Settings s = load_settings();
    s.channel = c.channel;
    ASSERT_TRUE(save_settings(s).ok());
    CliRun r = cli(c.args);
    std::string both = r.out + r.err;
    EXPECT_EQ(r.code, c.code) << both;
    for (const auto& part : c.says) EXPECT_TRUE(has(both, part)) << part << "\n" << both;
    for (const std::string& raw : {esc, bel, std::string("\x7f"), std::string("\x9b")})
      EXPECT_FALSE(has(both, raw)) << printable(raw) << " reached the terminal:\n" << printable(both);
  }
}

TEST(Cli, UsageListsEveryVerbAndEveryBridgeCommand) {
  test::TempDir tmp;
  test::ScopedHome home(tmp.path());
  CliRun help = cli({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* verb : {"status", "install", "repair", "play", "packs", "pack", "uninstall", "set-dir", "call"})
    EXPECT_TRUE(has(help.out, std::string("  ") + verb + " ")) << verb << "\n" << help.out;
  CliRun call_help = cli({"call", "--help"});
  for (const CommandHelp& c : command_help()) {
    std::string line = "  " + c.name + (c.args.empty() ? "" : " " + c.args) + "\n";
    EXPECT_TRUE(has(help.out, line)) << line;
    EXPECT_TRUE(has(call_help.out, line)) << line;
  }
}

// set-dir says where the game really goes: a folder of its own inside the one given.
TEST(Cli, SetDirSaysTheFolderItUses) {
  test::TempDir tmp;
  test::ScopedHome home(tmp.path());
  const fs::path games = tmp / "games";
  CliRun added = cli({"set-dir", games.string()});
  EXPECT_EQ(added.code, 0) << added.err;
  EXPECT_TRUE(has(added.out, "Install folder: " + (games / "Quillmarsh").string() +
                                 " (the game gets a folder of its own, \"Quillmarsh\", inside " +
                                 games.string() + ")"))
      << added.out;
  CliRun kept = cli({"set-dir", (games / "Quillmarsh").string()});
  EXPECT_EQ(kept.out, "Install folder: " + (games / "Quillmarsh").string() + "\n");
}

// Contents from the channel's mirrors: the player's own server goes unsaid,
// another host is named as it serves, and each one set aside is told.
TEST(Cli, NamesTheHostThatServesAndEachOneSetAside) {
  Published server{Published::Empty{}};
  test::HttpServer mirror, down;
  down.fallback([](const Request&) { return Response::text(500, "down"); });
  auto name = [](const std::string& url) { return url.substr(url.find("://") + 3); };
  const std::string mirrors = R"(,"size":8,"mirrors":[")" + down.url() + R"(",")" + mirror.url() + R"("]})";
  server.serve("/channels/stable.json", R"({"version":"1","manifest":"m/game.json")" + mirrors);
  server.serve("/channels/elsewhere.json", R"({"version":"1","manifest":"m/elsewhere.json")" + mirrors);
  server.publish("game", "1", "Game", {{"Game", "program"}, {"Data/a.pak", "a"}});
  // Its contents are on the mirror alone: the player's server answers 404.
  server.publish("elsewhere", "1", "Game", {{"Game", "program 2"}, {"Data/a.pak", "b"}}, &mirror);
  const std::string left = " did not serve and was set aside; the download goes on from ";
  struct Case {
    std::string channel;
    std::vector<std::string> says, not_says;
  } cases[] = {
      {"stable", {"Up to date: Quillmarsh 1\n"}, {"Server:", "set aside", "Downloaded from"}},
      {"elsewhere",
       {name(server.url()) + left, name(down.url()) + left + name(mirror.url()) + ".\n",
        "2 / 2 files  \xC2\xB7  Server: " + name(mirror.url()) + "\n",
        "Downloaded from " + name(mirror.url()) + " (set aside: " + name(server.url()) + ", " +
            name(down.url()) + ").\nUp to date: Quillmarsh 1\n"},
       {"http://"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    Machine machine(server, Given::kFresh);
    Settings s = load_settings();
    s.channel = c.channel;
    ASSERT_TRUE(save_settings(s).ok());
    CliRun r = cli({"install"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    for (const auto& part : c.says) EXPECT_TRUE(has(r.out, part)) << part << "\n" << r.out;
    for (const auto& part : c.not_says) EXPECT_FALSE(has(r.out, part)) << part << "\n" << r.out;
    EXPECT_TRUE(fs::exists(machine.dir() / "Data/a.pak"));
  }
}

// --limit caps the whole run, and that run only: the saved setting stays.
// Time only bounds it from below, which a loaded machine cannot break.
TEST(Cli, LimitCapsThatRunOnly) {
  Published server{Published::Empty{}};
  const uint64_t size = 1536 * 1024, rate = 512 * 1024;
  server.serve("/channels/stable.json", R"({"version":"1","manifest":"m/game.json","size":1572864})");
  server.publish("game", "1", "Game",
                 {{"Game", "program"}, {"Data/a.pak", std::string(size / 2, 'a')}, {"Data/b.pak", std::string(size / 2, 'b')}});
  Machine machine(server, Given::kFresh);
  Settings before = load_settings();
  auto start = std::chrono::steady_clock::now();
  CliRun r = cli({"install", "--limit", "512K"});
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Up to date: Quillmarsh 1\n")) << r.out;
  // Within 5 % of the rate, less what the cap lends at once: a twentieth of
  // a second of it and a piece from the network.
  double least = static_cast<double>(size - rate / 20 - 64 * 1024) / (1.05 * rate);
  EXPECT_GE(took.count(), least);
  EXPECT_EQ(load_settings().download_limit, before.download_limit);
}

// On a terminal uninstall asks first; only a yes removes anything.
TEST(Cli, UninstallAsksOnATerminal) {
  Published server;
  for (const auto& [answer, code, removed] :
       {std::tuple{"n", 1, false}, std::tuple{"", 1, false}, std::tuple{"y", 0, true}}) {
    SCOPED_TRACE(std::string("answer ") + answer);
    Machine machine(server, Given::kInstalled);
    // script(1) gives the program a terminal; the answer is typed into it.
    std::string line = std::string("printf '") + answer + "\\n' | script -qec \"'$0' uninstall\" /dev/null";
    auto r = platform::run_and_wait("sh", {"-c", line, QM_CLI_PATH}, /*capture=*/true);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->exit_code, code) << r->out;
    EXPECT_TRUE(has(r->out, "Saves are kept. (" + machine.dir().string() + ") [y/N]"))
        << r->out;
    EXPECT_EQ(fs::exists(machine.dir() / "Data/a.pak"), !removed);
  }
}

}  // namespace
}  // namespace qm
