#include "main/player_commands.h"

#include <cstdio>
#include <filesystem>
#include <future>

#include <CLI/CLI.hpp>

#include "main/commands.h"
#include "main/error_texts.h"
#include "main/pack_rules.h"
#include "main/progress_view.h"
#include "main/startup.h"
#include "base/version_compare.h"
#include "platform/platform.h"

namespace qm {

namespace {

// A first install that stopped half-way records an empty version: not installed yet.
bool game_installed(const Json& status) { return !member_text(status, "installed_version").empty(); }

const Json* find_pack(const Json& channel, const std::string& id) {
  for (const Json& p : published_packs(channel))
    if (member_text(p, "id") == id) return &p;
  return nullptr;
}

// --- Running commands -------------------------------------------------------

// Shows the commands' events: progress on the view, the launch status as text.
class PlayerHost : public Host {
 public:
  explicit PlayerHost(ProgressView& view) : view_(view) {}
  void emit(const std::string& event, const Json& payload) override {
    if (event == "sync-progress") {
      view_.update(payload);
    } else if (event == "launch-status" && payload.is_string()) {
      std::printf("%s\n", english_text(payload.get<std::string>()).c_str());
      std::fflush(stdout);
    }
  }
  void request_exit() override {}

 private:
  ProgressView& view_;
};

struct Session {
  std::unique_ptr<AppState> app = start_up();
  ProgressView view{stdout, platform::stdout_is_terminal(), platform::terminal_width().value_or(80)};
  PlayerHost host{view};

  Reply call(const std::string& name, Json args = Json::object()) {
    std::promise<Reply> answer;
    auto future = answer.get_future();
    dispatch(*app, host, name, args, [&answer](Reply r) { answer.set_value(std::move(r)); });
    return future.get();
  }
};

int failed(const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", english_text("errorTitle").c_str(), error_message(error).c_str());
  return 1;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The status, and the channel when the server answers (offline holds the error).
struct Picture {
  Json status;
  Json channel;  // null when offline
  std::string offline;
};

std::optional<int> look(Session& s, Picture& pic) {
  Reply status = s.call("get_status");
  if (!status.ok) return failed(status.error);
  pic.status = std::move(status.value);
  Reply channel = s.call("fetch_channel");
  if (channel.ok) {
    pic.channel = std::move(channel.value);
  } else {
    pic.offline = channel.error;
  }
  return std::nullopt;
}

std::string size_text(uint64_t n) { return format_bytes(static_cast<double>(n)); }

// Runs the steps one after the other, as the screen does.
// Says what is about to happen in the screen's words, as its main button would.
void announce(const Picture& pic, const std::vector<Step>& steps, bool repair) {
  uint64_t total = 0, packs_total = 0;
  for (const Step& step : steps) {
    total += step.size;
    if (!step.item.empty()) packs_total += step.size;
  }
  std::string dir = member_text(pic.status, "install_dir");
  if (repair) return say(english_text("repair") + ": " + dir);
  if (!game_installed(pic.status))
    return say(english_text("install") + ": " +
               english_text("installSub", {{"size", size_text(total)}, {"dir", dir}}));
  if (!steps.empty() && steps[0].item.empty())
    return say(english_text("update") + ": " +
               english_text("updateSub", {{"from", member_text(pic.status, "installed_version")},
                                          {"to", member_text(pic.channel, "version")}}) +
               " \xC2\xB7 " + dir);
  say(english_text("installPacks") + ": " +
      english_text("packsPendingSub", {{"n", std::to_string(steps.size())}, {"size", size_text(packs_total)}}) +
      " \xC2\xB7 " + dir);
}

int run_steps(Session& s, const Picture& pic, const std::vector<Step>& steps, bool repair) {
  announce(pic, steps, repair);
  platform::route_interrupts_to(s.app->cancel.get());
  bool paused = false;
  for (size_t i = 0; i < steps.size() && !paused; ++i) {
    const Step& step = steps[i];
    // A stop asked for between two steps would be cleared by the next one's start.
    if (s.app->cancel->load()) {
      paused = true;
      break;
    }
    s.view.begin(steps.size() > 1 ? english_text("stepOf", {{"name", step.label},
                                                            {"i", std::to_string(i + 1)},
                                                            {"n", std::to_string(steps.size())}})
                                  : step.label);
    Reply r = s.call("sync_item", Json{{"item", step.item}, {"manifest", step.manifest}, {"repair", repair}});
    s.view.end();
    paused = !r.ok && r.error == "cancelled";
    if (!r.ok && !paused) return failed(r.error);
  }
  if (paused) {
    say(english_text("pause") + ": " + english_text("resumeSub") + " (run quillmarsh-cli " +
        (repair ? "repair" : "install") + " again).");
    return kExitPaused;
  }
  return 0;
}

// --- The verbs --------------------------------------------------------------

int cmd_status() {
  Session s;
  Picture pic;
  if (auto code = look(s, pic)) return *code;
  const Json& st = pic.status;
  say(english_text("installFolder") + ": " + member_text(st, "install_dir"));
  if (member(st, "free_space").is_number_unsigned())
    say(english_text("freeSpace", {{"free", size_text(member_u64(st, "free_space"))}}));
  say(english_text("game") + ": " +
      (game_installed(st) ? english_text("installed") + " " + member_text(st, "installed_version")
                          : english_text("notInstalled")));
  say(english_text("launcher") + ": " + member_text(st, "launcher_version"));
  say(english_text("channel") + ": " + member_text(st, "channel"));
  if (pic.channel.is_null()) {
    say(english_text("offline") + " (" + error_message(pic.offline) + ")");
    return 0;
  }
  std::string published = member_text(pic.channel, "version");
  if (published.empty()) {
    say(english_text("comingSoon"));
    return 0;
  }
  say("Published: Quillmarsh " + published + " (" + size_text(member_u64(pic.channel, "size")) +
      ")");
  // This tool does not replace itself: the window's launcher does that at its start.
  const Json& launcher = member(pic.channel, "launcher");
  if (launcher.is_object() &&
      is_newer_version(member_text(launcher, "version"), member_text(st, "launcher_version")))
    say(english_text("launcher") + " " + member_text(launcher, "version") + " is published");
  const Json& message = member(pic.channel, "message");
  if (message.is_string() && !message.get<std::string>().empty()) say(message.get<std::string>());
  auto steps = pending_steps(st, pic.channel);
  if (steps.empty()) {
    say(english_text("upToDate"));
  } else {
    std::string labels;
    for (const Step& step : steps) labels += (labels.empty() ? "" : ", ") + step.label;
    say(english_text(game_installed(st) ? "available" : "notInstalled") + ": " + labels +
        " (quillmarsh-cli install)");
  }
  return 0;
}

int cmd_install() {
  Session s;
  Picture pic;
  if (auto code = look(s, pic)) return *code;
  if (pic.channel.is_null()) return failed(pic.offline);
  if (member_text(pic.channel, "version").empty()) {
    say(english_text("comingSoon"));
    return 1;
  }
  auto steps = pending_steps(pic.status, pic.channel);
  if (steps.empty()) {
    say(english_text("upToDate") + ": Quillmarsh " + member_text(pic.status, "installed_version"));
    return 0;
  }
  int code = run_steps(s, pic, steps, false);
  if (code == 0)
    say(english_text("upToDate") + ": Quillmarsh " + member_text(pic.channel, "version"));
  return code;
}

int cmd_repair() {
  Session s;
  Picture pic;
  if (auto code = look(s, pic)) return *code;
  if (pic.channel.is_null()) return failed(pic.offline);
  if (!game_installed(pic.status)) return failed("not_installed");
  int code = run_steps(s, pic, repair_steps(pic.status, pic.channel), true);
  if (code == 0) say(english_text("upToDate"));
  return code;
}

int cmd_play() {
  Session s;
  Reply r = s.call("launch_game");
  if (!r.ok) return failed(r.error);
  say(english_text("play") + ": " + english_text("playSub"));
  return 0;
}

int cmd_packs() {
  Session s;
  Picture pic;
  if (auto code = look(s, pic)) return *code;
  const Json& packs = published_packs(pic.channel);
  if (pic.channel.is_null()) say(english_text("offline"));
  if (packs.empty()) {
    say(english_text("noPacks"));
  } else {
    const Json& installed = member(pic.status, "installed_packs");
    say(english_text("packs") + " " + std::to_string(installed.is_object() ? installed.size() : 0) +
        "/" + std::to_string(packs.size()));
  }
  auto wanted = wanted_packs(pic.status, pic.channel);
  for (const Json& p : packs) {
    std::string id = member_text(p, "id");
    const Json* have = installed_pack(pic.status, id);
    std::string chip;
    if (have && *have == member(p, "version")) chip = english_text("packInstalled");
    else if (have) chip = english_text("packUpdate");
    else if (wanted.count(id)) chip = english_text("packWillInstall");
    say(std::string(wanted.count(id) ? "[x] " : "[ ] ") + id + "  " + pack_name(p) + "  " +
        member_text(p, "version") + "  " + size_text(member_u64(p, "size")) +
        (chip.empty() ? "" : "  (" + chip + ")"));
    std::string desc = member_text(member(p, "description"), "en");
    if (!desc.empty()) say("    " + desc);
  }
  // Packs still installed that the server no longer publishes.
  const Json& installed = member(pic.status, "installed_packs");
  if (installed.is_object() && !pic.channel.is_null())
    for (const auto& [id, version] : installed.items())
      if (!find_pack(pic.channel, id))
        say("[x] " + id + "  " + (version.is_string() ? version.get<std::string>() : "") + "  (" +
            english_text("packInstalled") + ")");
  return 0;
}

// The first choice turns the server's defaults into the player's own, so that
// choosing one pack does not silently drop the others (as on the screen).
int cmd_pack(const std::string& id, bool add) {
  Session s;
  Picture pic;
  if (auto code = look(s, pic)) return *code;
  const Json* pack = pic.channel.is_null() ? nullptr : find_pack(pic.channel, id);
  const Json* have = installed_pack(pic.status, id);
  if (add && !pic.channel.is_null() && !pack) return failed("no pack " + id + " is published");
  if (member(pic.status, "packs_chosen") != Json(true)) {
    for (const std::string& other : pre_ticked(pic.status, pic.channel)) {
      if (other == id) continue;
      Reply r = s.call("set_pack_wanted", Json{{"id", other}, {"wanted", true}});
      if (!r.ok) return failed(r.error);
    }
  }
  std::string name = pack ? pack_name(*pack) : id;
  Reply r = add || !have ? s.call("set_pack_wanted", Json{{"id", id}, {"wanted", add}})
                         : s.call("remove_pack", Json{{"id", id}});
  if (!r.ok) return failed(r.error);
  if (add) say(name + ": " + english_text("packWillInstall") + " (quillmarsh-cli install)");
  else say(name + (have ? ": removed" : ": not wanted"));
  return 0;
}

int cmd_uninstall() {
  Session s;
  Reply r = s.call("uninstall_game");
  if (!r.ok) return failed(r.error);
  say(english_text("uninstallHint"));
  return 0;
}

int cmd_set_dir(const std::string& dir) {
  Session s;
  // On a terminal a relative folder means one below the working folder; the
  // command itself keeps only full paths. "" and "~" go as they came, to be
  // refused: "~" made full would be a folder named "~" here.
  std::string path = dir;
  std::error_code ec;
  if (!dir.empty() && dir[0] != '~') {
    std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
    if (!ec) path = absolute.string();
  }
  Reply r = s.call("set_install_dir", Json{{"path", path}});
  if (!r.ok) return failed(r.error);
  say(english_text("installFolder") + ": " +
      member_text(s.call("get_status").value, "install_dir"));
  return 0;
}

}  // namespace

int run_player_command(int argc, char** argv, const char* extra_help) {
  CLI::App app{"Installs, updates and starts Quillmarsh from a terminal."};
  app.footer(extra_help);
  app.require_subcommand(1);
  app.add_subcommand("status", "Show what is installed and what the server publishes");
  app.add_subcommand("install", "Install or update the game and the wanted packs (Ctrl-C pauses)");
  app.add_subcommand("repair", "Check every installed file again and fetch the damaged ones");
  app.add_subcommand("play", "Start the game");
  app.add_subcommand("packs", "List the packs");
  auto* pack = app.add_subcommand("pack", "Choose the packs to install");
  pack->require_subcommand(1);
  std::string id;
  pack->add_subcommand("add", "Install this pack with the game")->add_option("id", id)->required();
  pack->add_subcommand("remove", "Remove this pack, or stop wanting it")->add_option("id", id)->required();
  app.add_subcommand("uninstall", "Remove the game files (saves are kept)");
  std::string dir;
  app.add_subcommand("set-dir", "Choose the install folder")->add_option("dir", dir)->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }

  const std::string verb = app.get_subcommands().front()->get_name();
  if (verb == "status") return cmd_status();
  if (verb == "install") return cmd_install();
  if (verb == "repair") return cmd_repair();
  if (verb == "play") return cmd_play();
  if (verb == "packs") return cmd_packs();
  if (verb == "pack") return cmd_pack(id, pack->get_subcommands().front()->get_name() == "add");
  if (verb == "uninstall") return cmd_uninstall();
  if (verb == "set-dir") return cmd_set_dir(dir);
  return kExitUsage;
}

}  // namespace qm
