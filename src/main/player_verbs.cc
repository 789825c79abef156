#include "main/player_verbs.h"

#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <iostream>

#include "main/commands.h"
#include "main/error_texts.h"
#include "main/pack_rules.h"
#include "main/progress_view.h"
#include "main/settings.h"
#include "main/startup.h"
#include "main/terminal_text.h"
#include "base/pack_id.h"
#include "base/utf8.h"
#include "base/version_compare.h"
#include "platform/platform.h"
#include "remote/urls.h"
#include "sync/state_lock.h"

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
      std::printf("%s\n", printable(english_text(payload.get<std::string>())).c_str());
      std::fflush(stdout);
    }
  }
  void request_exit() override {}

 private:
  ProgressView& view_;
};

struct Session {
  std::unique_ptr<AppState> app = start_up();
  ProgressView view{stdout, platform::stdout_is_terminal(), platform::terminal_width().value_or(80),
                    server_name(base_url())};
  PlayerHost host{view};

  Reply call(const std::string& name, Json args = Json::object()) {
    std::promise<Reply> answer;
    auto future = answer.get_future();
    dispatch(*app, host, name, args, [&answer](Reply r) { answer.set_value(std::move(r)); });
    return future.get();
  }
};

// Every line below is printed through printable(): most of them carry text
// from the server, the install record or the command line.
int failed(const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", english_text("errorTitle").c_str(),
               printable(terminal_error_message(error)).c_str());
  return 1;
}

}  // namespace

int refused(const std::string& text, int code) {
  std::fprintf(stderr, "%s\n", printable(text).c_str());
  return code;
}

namespace {

// The commands that change a setting fail with the system's bare text only
// when the settings file cannot be written: say which file. One that cannot
// be read is not written either.
int setting_failed(const Reply& r) {
  const std::vector<std::string>& why = r.failure.args();
  if (r.failure.is("settings_unreadable") && why.size() == 2)
    return failed("The settings could not be saved to " + why[0] + ": it cannot be read (" + why[1] +
                  "), so nothing was changed.");
  if (r.failure.os_error() == 0) return failed(r.error);
  return failed("The settings could not be saved to " + path_utf8(settings_path()) + ": " + r.error);
}

void say(const std::string& line) {
  std::printf("%s\n", printable(line).c_str());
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
    pic.channel = channel.document();
  } else {
    pic.offline = channel.error;
  }
  return std::nullopt;
}

std::string size_text(uint64_t n) { return format_bytes(static_cast<double>(n)); }

// "Offline — the update server cannot be reached (CAUSE)." with the cause once
// and short: the address that did not answer, or the server's status.
std::string offline_line(const std::string& error) {
  size_t bar = error.find('|');
  std::string code = error.substr(0, bar);
  std::string first = bar == std::string::npos ? "" : error.substr(bar + 1, error.find('|', bar + 1) - bar - 1);
  std::string cause = error_message(error);
  if (code == "unreachable") {
    // The client's text is "error sending request for url (URL)".
    size_t open = first.find('('), close = first.rfind(')');
    cause = open != std::string::npos && close > open ? first.substr(open + 1, close - open - 1) : first;
  } else if (code == "http") {
    cause = "the server answered " + first;
  }
  while (!cause.empty() && (cause.back() == '.' || cause.back() == ' ')) cause.pop_back();
  std::string line = english_text("offline");
  if (!line.empty() && line.back() == '.') line.pop_back();
  return cause.empty() ? line + "." : line + " (" + cause + ").";
}

// The installed packs as "id version, id version"; "" when there is none.
std::string installed_list(const Json& status) {
  std::string out;
  const Json& installed = member(status, "installed_packs");
  if (!installed.is_object()) return out;
  for (const auto& [id, version] : installed.items())
    out += (out.empty() ? "" : ", ") + id + " " + (version.is_string() ? version.get<std::string>() : "");
  return out;
}

// Another process (the window, another terminal) is at work on the folder:
// said before anything is asked or claimed, as the screen's commands would.
bool busy_elsewhere(const Json& status) {
  std::string dir = member_text(status, "install_dir");
  return !dir.empty() && state_in_use(dir);
}

// The screen asks before it removes anything; so does a terminal. With no one
// there to answer, only --yes goes ahead. Answers the exit status to end
// with, or nothing to go on.
std::optional<int> ask_first(const std::string& question, bool yes, const std::string& verb) {
  if (yes) return std::nullopt;
  if (!platform::stdin_is_terminal())
    return refused("No terminal to ask on, so nothing was removed. To remove it without a "
                   "question: quillmarsh-cli " + verb + " --yes",
                   kExitUsage);
  std::printf("%s [y/N] ", printable(question).c_str());
  std::fflush(stdout);
  std::string answer;
  std::getline(std::cin, answer);
  if (answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes") return std::nullopt;
  say("Nothing was removed.");
  return 1;
}

// What the steps of an update really download, as the engine measures it
// from the disk and the chunk indexes; nothing when a measure fails.
std::optional<uint64_t> measured_size(Session& s, const std::vector<Step>& steps) {
  uint64_t total = 0;
  for (const Step& step : steps) {
    Reply r = s.call("update_size", Json{{"item", step.item}, {"manifest", step.manifest}});
    if (!r.ok || !member(r.value, "download").is_number_unsigned()) return std::nullopt;
    total += member_u64(r.value, "download");
  }
  return total;
}

// Says what is about to happen in the screen's words, as its main button
// would; `measured` is what an update really downloads, when known.
void announce(const Picture& pic, const std::vector<Step>& steps, bool repair,
              std::optional<uint64_t> measured) {
  uint64_t total = 0, packs_total = 0;
  for (const Step& step : steps) {
    total += step.size;
    if (!step.item.empty()) packs_total += step.size;
  }
  if (measured) packs_total = *measured;
  std::string dir = member_text(pic.status, "install_dir");
  if (repair) return say(english_text("repair") + ": " + dir);
  if (!game_installed(pic.status))
    return say(english_text("install") + ": " +
               english_text("installSub", {{"size", size_text(total)}, {"dir", dir}}));
  if (!steps.empty() && steps[0].item.empty())
    return say(english_text("update") + ": " +
               english_text("updateSub", {{"from", member_text(pic.status, "installed_version")},
                                          {"to", member_text(pic.channel, "version")}}) +
               " \xC2\xB7 " +
               (measured ? size_text(*measured)
                         : english_text("updateSize", {{"size", size_text(total)}})) +
               " \xC2\xB7 " + dir);
  say(english_text("installPacks") + ": " +
      english_text("packsPendingSub", {{"n", std::to_string(steps.size())}, {"size", size_text(packs_total)}}) +
      " \xC2\xB7 " + dir);
}

// Why the picture must not be acted on: settings or a record that cannot be
// read. The steps it gives would be wrong (a pack missing from it is never
// repaired; an unreadable game record looks like no game at all).
std::optional<int> refuse_to_act(const Picture& pic) {
  // Not a word of the folder the defaults name: nothing goes there.
  for (const char* name : {"settings_error", "record_error"})
    if (member(pic.status, name).is_string()) return failed(member_text(pic.status, name));
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Where the contents came from, when not (only) from the player's server.
void say_hosts(const ProgressView::Tally& tally) {
  if (tally.served.empty() && tally.aside.empty()) return;
  std::string aside = joined(tally.aside);
  if (tally.served.empty()) return say("Set aside: " + aside + ".");
  say("Downloaded from " + joined(tally.served) + (aside.empty() ? "" : " (set aside: " + aside + ")") + ".");
}

int run_steps(Session& s, const Picture& pic, const std::vector<Step>& steps, bool repair,
              std::optional<uint64_t> limit = std::nullopt) {
  bool update = !repair && game_installed(pic.status) && !steps.empty();
  announce(pic, steps, repair, update ? measured_size(s, steps) : std::nullopt);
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
    Json args{{"item", step.item}, {"manifest", step.manifest}, {"repair", repair}};
    if (limit) args["limit"] = *limit;
    Reply r = s.call("sync_item", args);
    s.view.end(r.ok);
    paused = !r.ok && r.error == "cancelled";
    if (!r.ok && !paused) return failed(r.error);
  }
  say_hosts(s.view.tally());
  if (paused) {
    say(english_text("pause") + ": " + english_text("resumeSub") + " (run quillmarsh-cli " +
        (repair ? "repair" : "install") + " again).");
    return kExitPaused;
  }
  return 0;
}

}  // namespace

// --- The verbs --------------------------------------------------------------

int cmd_status() {
  Session s;
  Picture pic;
  if (auto code = look(s, pic)) return *code;
  const Json& st = pic.status;
  for (const char* name : {"settings_error", "record_error"})
    if (member(st, name).is_string()) say(error_message(member_text(st, name)));
  say(english_text("installFolder") + ": " + member_text(st, "install_dir"));
  if (member(st, "refused_install_dir").is_string())
    say(english_text("installDirRefused", {{"dir", member_text(st, "refused_install_dir")}}));
  if (member(st, "free_space").is_number_unsigned())
    say(english_text("freeSpace", {{"free", size_text(member_u64(st, "free_space"))}}));
  say(english_text("game") + ": " +
      (game_installed(st) ? english_text("installed") + " " + member_text(st, "installed_version")
                          : english_text("notInstalled")));
  std::string packs = installed_list(st);
  if (!packs.empty()) say(english_text("packs") + ": " + packs);
  say(english_text("launcher") + ": " + member_text(st, "launcher_version"));
  say(english_text("channel") + ": " + member_text(st, "channel"));
  if (pic.channel.is_null()) {
    say(offline_line(pic.offline));
    if (game_installed(st)) say(english_text("offlinePlay"));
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
  // With a record unread, what is installed is not known: neither "up to
  // date" nor what is pending; the record's error above says why.
  if (member(st, "record_error").is_string()) return 0;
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

int cmd_install(std::optional<uint64_t> limit) {
  Session s;
  Picture pic;
  if (auto code = look(s, pic)) return *code;
  if (pic.channel.is_null()) return failed(pic.offline);
  if (member_text(pic.channel, "version").empty()) {
    say(english_text("comingSoon"));
    return 1;
  }
  if (auto code = refuse_to_act(pic)) return *code;
  // Not "up to date" while another process is changing the files.
  if (busy_elsewhere(pic.status)) return failed("busy");
  auto steps = pending_steps(pic.status, pic.channel);
  if (steps.empty()) {
    say(english_text("upToDate") + ": Quillmarsh " + member_text(pic.status, "installed_version"));
    return 0;
  }
  int code = run_steps(s, pic, steps, false, limit);
  // The version the install record now holds, not the one the channel names.
  if (code == 0)
    say(english_text("upToDate") + ": Quillmarsh " +
        member_text(s.call("get_status").value, "installed_version"));
  return code;
}

int cmd_repair() {
  Session s;
  Picture pic;
  if (auto code = look(s, pic)) return *code;
  if (pic.channel.is_null()) return failed(pic.offline);
  if (auto code = refuse_to_act(pic)) return *code;
  if (!game_installed(pic.status)) return failed("not_installed");
  if (busy_elsewhere(pic.status)) return failed("busy");
  int code = run_steps(s, pic, repair_steps(pic.status, pic.channel), true);
  if (code != 0) return code;
  // Each content fetched repaired a file; the count is of contents, so
  // copies of one damaged content count once.
  ProgressView::Tally tally = s.view.tally();
  if (tally.fetched == 0) {
    say(format_count(tally.checked) + (tally.checked == 1 ? " file" : " files") +
        " checked, none needed repairing.");
  } else {
    say(format_count(tally.fetched) + (tally.fetched == 1 ? " file" : " files") + " repaired, " +
        format_count(tally.checked) + " checked.");
  }
  say(english_text("upToDate"));
  return 0;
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
  const Json& installed = member(pic.status, "installed_packs");
  size_t installed_count = installed.is_object() ? installed.size() : 0;
  if (pic.channel.is_null()) say(offline_line(pic.offline));
  if (!packs.empty()) {
    say(english_text("packs") + " " + std::to_string(installed_count) + "/" + std::to_string(packs.size()));
  } else if (installed_count == 0 && !pic.channel.is_null()) {
    say(english_text("noPacks"));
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
  // Packs still installed that the server no longer publishes, or all of them offline.
  if (installed.is_object())
    for (const auto& [id, version] : installed.items())
      if (pic.channel.is_null() || !find_pack(pic.channel, id))
        say("[x] " + id + "  " + (version.is_string() ? version.get<std::string>() : "") + "  (" +
            english_text("packInstalled") + ")");
  return 0;
}

namespace {

std::string invalid_pack_id(const std::string& id) {
  return "\"" + id + "\" is not a valid pack id: 1 to 64 of a-z, 0-9, _ and -.";
}

}  // namespace

// The first choice turns the server's defaults into the player's own, so that
// choosing one pack does not silently drop the others (as on the screen).
int cmd_pack(const std::string& id, bool add, bool yes) {
  if (!valid_pack_id(id)) return refused(invalid_pack_id(id));
  Session s;
  Picture pic;
  if (auto code = look(s, pic)) return *code;
  // Which packs are installed is not known: a removal, or the first choice, would guess.
  if (member(pic.status, "record_error").is_string())
    return failed(member_text(pic.status, "record_error"));
  const Json* pack = pic.channel.is_null() ? nullptr : find_pack(pic.channel, id);
  const Json* have = installed_pack(pic.status, id);
  if (add && !pic.channel.is_null() && !pack) return refused("No pack \"" + id + "\" is published.");
  // Offline the channel is unknown: a pack still on the wanted list may be dropped from it.
  if (!add && !pack && !have && !wanted_packs(pic.status, pic.channel).count(id))
    return refused("No pack \"" + id + "\" is " +
                   (pic.channel.is_null() ? "installed or wanted" : "published or installed") +
                   "; nothing changed.");
  std::string name = pack ? pack_name(*pack) : id;
  if (!add && have) {
    if (busy_elsewhere(pic.status)) return failed("busy");
    if (auto code = ask_first(english_text("confirmRemovePack", {{"name", name}}), yes, "pack remove " + id))
      return *code;
  }
  if (member(pic.status, "packs_chosen") != Json(true)) {
    for (const std::string& other : pre_ticked(pic.status, pic.channel)) {
      if (other == id) continue;
      Reply r = s.call("set_pack_wanted", Json{{"id", other}, {"wanted", true}});
      if (!r.ok) return setting_failed(r);
    }
  }
  Reply r = add || !have ? s.call("set_pack_wanted", Json{{"id", id}, {"wanted", add}})
                         : s.call("remove_pack", Json{{"id", id}});
  if (!r.ok) return setting_failed(r);
  if (add) say(name + ": " + english_text("packWillInstall") + " (quillmarsh-cli install)");
  else say(name + (have ? ": removed" : ": not wanted"));
  return 0;
}

int cmd_uninstall(bool yes) {
  Session s;
  Reply status = s.call("get_status");
  if (!status.ok) return failed(status.error);
  const Json& st = status.value;
  if (busy_elsewhere(st)) return failed("busy");
  std::string dir = member_text(st, "install_dir");
  if (auto code = ask_first(english_text("confirmUninstall") + " (" + dir + ")", yes, "uninstall"))
    return *code;
  Reply r = s.call("uninstall_game");
  if (!r.ok) return failed(r.error);
  // What went, in the status's words: the game's version and the packs.
  std::string version = member_text(st, "installed_version");
  std::string what = version.empty() ? "the game's files" : "Quillmarsh " + version;
  const Json& packs = member(st, "installed_packs");
  std::string pack_list = installed_list(st);
  if (!pack_list.empty())
    what += std::string(packs.size() == 1 ? " and the pack " : " and the packs ") + pack_list;
  std::error_code ec;
  bool folder_left = std::filesystem::exists(utf8_path(dir), ec);
  say("Removed " + what + " from " + dir + "." +
      (folder_left ? " Files of your own there were kept." : " The folder, left empty, went too."));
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
    std::filesystem::path absolute = std::filesystem::absolute(utf8_path(dir), ec);
    if (!ec) path = path_utf8(absolute);
  }
  Reply r = s.call("set_install_dir", Json{{"path", path}});
  if (!r.ok) return setting_failed(r);
  std::string used = member_text(s.call("get_status").value, "install_dir");
  if (used != path) {
    say(english_text("installFolder") + ": " + used + " (the game gets a folder of its own, \"" +
        path_utf8(utf8_path(used).filename()) + "\", inside " + path + ")");
  } else {
    say(english_text("installFolder") + ": " + used);
  }
  // Kept all the same, as the screen keeps it: the folder may be made
  // writable before the next install.
  if (Error why = platform::folder_writable(used); !why.ok())
    refused("Warning: nothing can be written there (" + why.text() +
            "), so the game cannot be installed in it. Choose another folder with quillmarsh-cli set-dir DIR.");
  return 0;
}

}  // namespace qm
