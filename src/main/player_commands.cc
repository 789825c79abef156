/*
 * Builds quillmarsh-cli's command-line parser and hands the chosen verb to its cmd_ function, or
 * hands "call" to the bridge callback once its ARGS parse as a JSON object. Unknown words are
 * caught before the parser runs, so the help shown is that of the command they were given to.
 * bridge_usage lists the bridge's command table as the footer of both the top-level help and
 * "call". Usage mistakes answer kExitUsage; every other status comes from the verb that ran.
 */
#include "main/player_commands.h"

#include <cstdio>
#include <optional>
#include <utility>

#include <CLI/CLI.hpp>

#include "base/launcher_version.h"
#include "main/commands.h"
#include "main/player_verbs.h"
#include "main/terminal_text.h"
#include "sync/rate_limit.h"

namespace qm {

namespace {

// The bridge's commands, listed from its own table.
std::string bridge_usage() {
  std::string out =
      "Launcher commands, for quillmarsh-cli call COMMAND [ARGS]. ARGS is a JSON object\n"
      "(default {}); each event prints as {\"event\":NAME,\"payload\":PAYLOAD}, then\n"
      "{\"ok\":RESULT} (exit 0) or {\"err\":ERROR} (exit 1). Ctrl-C asks a running sync to stop.\n";
  for (const CommandHelp& c : command_help()) {
    out += "  " + c.name + (c.args.empty() ? "" : " " + c.args) + "\n";
    out += "      " + c.about + "\n";
  }
  return out;
}

// The first word that names no verb where a verb is expected ("frob" of
// "pack frob"), with the command it was given to; nothing when all are known.
std::optional<std::pair<CLI::App*, std::string>> unknown_verb(CLI::App& app, int argc, char** argv) {
  CLI::App* at = &app;
  // The walk stops at the first word starting with '-', leaving options and whatever follows them
  // to the parser. Example: "pack frob --yes" steps from app into pack, finds no "frob" there and
  // answers (pack, "frob").
  for (int i = 1; i < argc && argv[i][0] != '-'; ++i) {
    auto subs = at->get_subcommands([](CLI::App*) { return true; });
    // A command without subcommands takes free words ("set-dir DIR", "call COMMAND"), so the check
    // ends there.
    if (subs.empty()) return std::nullopt;
    CLI::App* next = nullptr;
    for (CLI::App* sub : subs)
      if (sub->get_name() == argv[i]) next = sub;
    if (!next) return std::make_pair(at, std::string(argv[i]));
    at = next;
  }
  return std::nullopt;
}

}  // namespace

int run_cli(int argc, char** argv, const BridgeCall& call) {
  CLI::App app{"Installs, updates and starts Quillmarsh from a terminal."};
  app.name("quillmarsh-cli");
  app.set_version_flag("--version", kLauncherVersion, "Show the launcher's version");
  app.footer(bridge_usage());
  // Exactly one top-level verb must be given.
  app.require_subcommand(1);
  app.add_subcommand("status", "Show what is installed and what the server publishes");
  std::string limit_text;
  app.add_subcommand("install", "Install or update the game and the wanted packs (Ctrl-C pauses)")
      ->add_option("--limit", limit_text,
                   "Download at most this many bytes a second, this time only (500K, 2M)");
  app.add_subcommand("repair", "Check every installed file again and fetch the damaged ones");
  app.add_subcommand("play", "Start the game");
  app.add_subcommand("packs", "List the packs");
  auto* pack = app.add_subcommand("pack", "Choose the packs to install");
  pack->require_subcommand(1);
  // id and yes are shared by pack add, pack remove and uninstall; only one verb is parsed per run,
  // so only that verb fills them.
  std::string id;
  pack->add_subcommand("add", "Install this pack with the game")->add_option("id", id)->required();
  bool yes = false;
  auto* pack_remove = pack->add_subcommand("remove", "Remove this pack, or stop wanting it; asks first");
  pack_remove->add_option("id", id)->required();
  pack_remove->add_flag("-y,--yes", yes, "Do not ask");
  app.add_subcommand("uninstall", "Remove the game files (saves are kept); asks first")
      ->add_flag("-y,--yes", yes, "Do not ask");
  std::string dir;
  app.add_subcommand("set-dir", "Choose the install folder (the game gets a \"Quillmarsh\" folder inside it)")
      ->add_option("dir", dir)
      ->required();
  auto* bridge = app.add_subcommand("call", "Run one launcher command as the window does (JSON lines)");
  bridge->footer(bridge_usage());
  // With ARGS left out, "call" gets an empty object.
  std::string name, args_text = "{}";
  bridge->add_option("command", name, "One of the launcher commands below")->required();
  bridge->add_option("args", args_text, "Its arguments as a JSON object");

  // A bare run prints the full help to stderr instead of the parser's complaint that a subcommand
  // is required.
  if (argc < 2) {
    std::fprintf(stderr, "%s\n", app.help().c_str());
    return kExitUsage;
  }
  // The unknown word is echoed through printable(), since it comes straight from the command line.
  if (auto unknown = unknown_verb(app, argc, argv)) {
    std::fprintf(stderr, "Unknown command \"%s\".\n\n%s", printable(unknown->second).c_str(),
                 unknown->first->help().c_str());
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // The parser prints its message, but the status is always kExitUsage, whatever the parser's
    // own code.
    app.exit(e);
    return kExitUsage;
  }

  // require_subcommand(1) ensures a parsed run has exactly one verb here.
  const std::string verb = app.get_subcommands().front()->get_name();
  if (verb == "call") {
    Result<Json> args = read_json(args_text);
    if (!args.ok()) return refused("ARGS is not valid JSON: " + args.error().args().at(0), kExitUsage);
    // Valid JSON that is not an object, such as an array or a number, is refused as a usage error.
    if (!args->is_object()) return refused("ARGS must be a JSON object, like {\"id\":\"harbor\"}.", kExitUsage);
    return call(name, *args);
  }
  if (verb == "status") return cmd_status();
  if (verb == "install") {
    // Without --limit the install runs unthrottled. A rate parse_rate cannot read is a usage
    // error, not a failed install.
    if (limit_text.empty()) return cmd_install();
    std::optional<uint64_t> limit = parse_rate(limit_text);
    if (!limit)
      return refused("--limit takes a rate like 500K or 2M (bytes a second), not \"" + limit_text + "\".",
                     kExitUsage);
    return cmd_install(limit);
  }
  if (verb == "repair") return cmd_repair();
  if (verb == "play") return cmd_play();
  if (verb == "packs") return cmd_packs();
  // pack requires a subcommand, so front() exists: true means add, false means remove.
  if (verb == "pack") return cmd_pack(id, pack->get_subcommands().front()->get_name() == "add", yes);
  if (verb == "uninstall") return cmd_uninstall(yes);
  if (verb == "set-dir") return cmd_set_dir(dir);
  // Every verb registered above returns earlier; this answers only a verb with no branch here.
  return kExitUsage;
}

}  // namespace qm
