// quillmarsh-publish: builds and edits the folder an update server publishes.
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/json.h"
#include "publish/build.h"
#include "publish/channel_edit.h"
#include "publish/check.h"
#include "publish/serve.h"
#include "publish/sign.h"

namespace {

int fail(const std::string& error) {
  std::cerr << "quillmarsh-publish: " << error << "\n";
  return 1;
}

// --key and --expires of the commands that write a channel or a manifest.
struct Signing {
  std::string key_file;
  uint64_t expires_days = 0;

  // Signs root/path when a key was given.
  int sign(const std::string& root, const std::string& path) const {
    if (key_file.empty()) return 0;
    auto key = qm::load_key(key_file);
    if (auto* e = std::get_if<std::string>(&key)) return fail(*e);
    qm::SignOptions options{&std::get<qm::SigningKey>(key), std::nullopt};
    if (expires_days) options.expires_days = expires_days;
    if (auto e = qm::sign_document(root, path, options)) return fail(*e);
    return 0;
  }
};

// "LANG=TEXT" options, in the order given.
std::vector<std::pair<std::string, std::string>> by_language(const std::vector<std::string>& values) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& v : values) {
    size_t eq = v.find('=');
    out.emplace_back(v.substr(0, eq), eq == std::string::npos ? "" : v.substr(eq + 1));
  }
  return out;
}

CLI::Validator language_value() {
  return CLI::Validator(
      [](std::string& v) -> std::string {
        size_t eq = v.find('=');
        return eq == std::string::npos || eq == 0 ? "expected LANG=TEXT, as en=Harbor" : "";
      },
      "LANG=TEXT");
}

// Loads the channel, lets edit change it, saves it and signs it.
template <class Edit>
int edit_channel(const std::string& root, const std::string& name, const Signing& signing,
                 Edit edit) {
  auto loaded = qm::load_channel(root, name);
  if (auto* e = std::get_if<std::string>(&loaded)) return fail(*e);
  qm::Channel c = std::get<qm::Channel>(loaded);
  if (std::optional<std::string> e = edit(c)) return fail(*e);
  if (auto e = qm::save_channel(root, name, c)) return fail(*e);
  return signing.sign(root, "channels/" + name + ".json");
}

int run_build(const qm::BuildOptions& o, const Signing& signing) {
  auto result = qm::publish_build(o);
  if (auto* e = std::get_if<std::string>(&result)) return fail(*e);
  const auto& r = std::get<qm::BuildResult>(result);
  for (const auto& name : r.skipped)
    std::cerr << "skipped " << name << ": the launcher's own state folder is never published\n";
  if (int status = signing.sign(o.root.string(), r.manifest_path)) return status;
  std::cerr << r.manifest.files.size() << " files, " << r.new_blobs << " new contents ("
            << r.new_bytes << " bytes)\n";
  std::cout << r.manifest_path << "\n";
  return 0;
}

int run_check(const std::string& root, const std::vector<std::string>& channels,
              const std::string& public_key_file) {
  qm::CheckReport r = qm::check_tree(root, channels);
  size_t signatures = 0;
  if (!public_key_file.empty()) {
    auto keys = qm::load_public_keys(public_key_file);
    if (auto* e = std::get_if<std::string>(&keys)) return fail(*e);
    for (auto& p : qm::check_signatures(root, std::get<std::vector<qm::PublicKey>>(keys), &signatures))
      r.problems.push_back(std::move(p));
  }
  for (const auto& p : r.problems) std::cout << p << "\n";
  std::cout << (r.problems.empty() ? "ok: " : "problems: ") << r.channels << " channels, "
            << r.manifests << " manifests, " << r.blobs << " contents";
  if (!public_key_file.empty()) std::cout << ", " << signatures << " signatures";
  std::cout << " checked\n";
  return r.problems.empty() ? 0 : 1;
}

int run_keygen(const std::string& out) {
  std::string public_line;
  if (auto e = qm::make_key(out, &public_line)) return fail(*e);
  std::cout << public_line << "\n";
  return 0;
}

int run_sign(const std::string& root, const Signing& signing) {
  auto key = qm::load_key(signing.key_file);
  if (auto* e = std::get_if<std::string>(&key)) return fail(*e);
  qm::SignOptions options{&std::get<qm::SigningKey>(key), std::nullopt};
  if (signing.expires_days) options.expires_days = signing.expires_days;
  auto signed_count = qm::sign_tree(root, options);
  if (auto* e = std::get_if<std::string>(&signed_count)) return fail(*e);
  std::cerr << std::get<size_t>(signed_count) << " documents signed\n";
  return 0;
}

int run_serve(const std::string& root, const std::string& bind, int port) {
  std::mutex mu;
  qm::TreeServer server(root, [&mu](const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    std::cout << line << std::endl;
  });
  std::string error;
  int bound = server.bind(bind, port, error);
  if (bound < 0) return fail(error);
  {
    std::lock_guard<std::mutex> lock(mu);
    std::cout << "serving " << root << " at http://" << bind << ":" << bound << std::endl;
  }
  server.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Publishes builds of the game and its packs for the launcher, and serves them."};
  app.require_subcommand(1);
  std::string root, channel = "stable";
  auto add_root = [&](CLI::App* cmd) {
    cmd->add_option("-r,--root", root, "The server folder (what the update address points at)")
        ->required();
  };
  Signing signing;
  auto add_key = [&](CLI::App* cmd) {
    cmd->add_option("--key", signing.key_file,
                    "Sign what the command writes with this private key (DOCUMENT.sig beside it)");
    cmd->add_option("--expires", signing.expires_days,
                    "Days until the signature expires (default: never)");
  };
  auto add_channel = [&](CLI::App* cmd) {
    add_root(cmd);
    cmd->add_option("-c,--channel", channel, "The channel to change")->capture_default_str();
    add_key(cmd);
  };

  qm::BuildOptions build;
  auto* cmd_build = app.add_subcommand("build", "Publish a folder as a build of the game or of a pack; prints its manifest's path");
  add_root(cmd_build);
  cmd_build->add_option("folder", build.folder, "The build, as the player's install folder should hold it")
      ->required();
  cmd_build->add_option("-v,--version", build.version, "The build's version")->required();
  cmd_build->add_option("--pack", build.pack, "The pack id (leave out for the game)");
  cmd_build->add_option("--exe", build.exe, "The game's program, relative to the folder");
  cmd_build->add_option("--manifest", build.manifest,
                        "Where to write the manifest below the server folder "
                        "(default manifests/game-VERSION.json or manifests/pack-ID-VERSION.json)");
  cmd_build->add_flag("--replace", build.replace,
                      "Replace a manifest of that name that lists other files");
  add_key(cmd_build);

  std::string manifest;
  auto* cmd_game = app.add_subcommand("game", "Publish a game build on a channel");
  add_channel(cmd_game);
  cmd_game->add_option("manifest", manifest, "The build's manifest, as build printed it")->required();

  qm::PackEdit pack;
  std::vector<std::string> names, descriptions;
  bool pack_default = false, pack_not_default = false, pack_remove = false;
  auto* cmd_pack = app.add_subcommand("pack", "Add, change or remove a pack on a channel");
  add_channel(cmd_pack);
  cmd_pack->add_option("id", pack.id, "The pack id")->required();
  cmd_pack->add_option("--manifest", pack.manifest, "The manifest of the pack's build");
  cmd_pack->add_option("--name", names, "The pack's name in a language (repeatable)")
      ->check(language_value());
  cmd_pack->add_option("--description", descriptions, "Its description in a language (repeatable)")
      ->check(language_value());
  cmd_pack->add_flag("--default", pack_default, "Ticked for players who have not chosen packs");
  cmd_pack->add_flag("--no-default", pack_not_default, "Not ticked unless chosen");
  cmd_pack->add_flag("--remove", pack_remove, "Take the pack off the channel");

  qm::Note note;
  std::vector<std::string> titles_in, items_in, dates_in, raw_i18n;
  bool note_remove = false;
  auto* cmd_note = app.add_subcommand("note", "Add or replace the patch note of a version");
  add_channel(cmd_note);
  cmd_note->add_option("version", note.version, "The version the note belongs to")->required();
  cmd_note->add_option("--date", note.date, "The release date, as it should read");
  cmd_note->add_option("--title", note.title, "The note's heading");
  cmd_note->add_option("--item", note.items, "A bullet point (repeatable)");
  cmd_note->add_option("--title-in", titles_in, "The heading in another language, LANG=TEXT")
      ->check(language_value());
  cmd_note->add_option("--item-in", items_in, "A bullet point in another language, LANG=TEXT")
      ->check(language_value());
  cmd_note->add_option("--date-in", dates_in, "The date in another language, LANG=TEXT")
      ->check(language_value());
  cmd_note->add_option("--i18n", raw_i18n, "A whole translation, LANG=JSON")->check(language_value());
  cmd_note->add_flag("--remove", note_remove, "Take the note off the channel");

  std::string message;
  bool message_clear = false;
  auto* cmd_message = app.add_subcommand("message", "Set or clear the banner message");
  add_channel(cmd_message);
  cmd_message->add_option("text", message, "The message");
  cmd_message->add_flag("--clear", message_clear, "No message");

  std::string link_key, link_url;
  bool link_remove = false;
  auto* cmd_link = app.add_subcommand("link", "Set or remove a link of the screen (site, discord)");
  add_channel(cmd_link);
  cmd_link->add_option("key", link_key, "The link's key")->required();
  cmd_link->add_option("url", link_url, "Where it leads");
  cmd_link->add_flag("--remove", link_remove, "Remove the link");

  std::string program, launcher_version;
  bool launcher_remove = false;
  auto* cmd_launcher = app.add_subcommand("launcher", "Publish a launcher program on a channel");
  add_channel(cmd_launcher);
  cmd_launcher->add_option("program", program, "The launcher program to publish");
  cmd_launcher->add_option("-v,--version", launcher_version, "Its version");
  cmd_launcher->add_flag("--remove", launcher_remove, "Publish no launcher");

  auto* cmd_show = app.add_subcommand("show", "Print a channel as the launcher reads it");
  add_channel(cmd_show);

  std::vector<std::string> check_channels;
  std::string public_key_file;
  auto* cmd_check = app.add_subcommand("check", "Check that every build the channels name is complete and intact");
  add_root(cmd_check);
  cmd_check->add_option("-c,--channel", check_channels, "Only these channels (default: all)");
  cmd_check->add_option("--public-key", public_key_file,
                        "Also check every signature against these key lines (ed25519 BASE64)");

  std::string key_out;
  auto* cmd_keygen = app.add_subcommand("keygen", "Make a signing key; prints its public key line");
  cmd_keygen->add_option("--out", key_out, "Where to write the private key (a new file)")->required();

  auto* cmd_sign = app.add_subcommand("sign", "Sign every channel and manifest of a server folder");
  add_root(cmd_sign);
  add_key(cmd_sign);
  cmd_sign->get_option("--key")->required();

  std::string bind = "127.0.0.1";
  int port = 8080;
  auto* cmd_serve = app.add_subcommand("serve", "Serve a server folder over HTTP for local testing");
  add_root(cmd_serve);
  cmd_serve->add_option("-p,--port", port, "The port (0: any free port)")->capture_default_str();
  cmd_serve->add_option("--bind", bind, "The address to listen on")->capture_default_str();

  CLI11_PARSE(app, argc, argv);

  if (*cmd_build) {
    build.root = root;
    return run_build(build, signing);
  }
  if (*cmd_game)
    return edit_channel(root, channel, signing, [&](qm::Channel& c) { return qm::set_game(c, root, manifest); });
  if (*cmd_pack) {
    return edit_channel(root, channel, signing, [&](qm::Channel& c) -> std::optional<std::string> {
      if (pack_remove) return qm::remove_pack_entry(c, pack.id);
      for (const auto& [lang, text] : by_language(names)) pack.name[lang] = text;
      for (const auto& [lang, text] : by_language(descriptions)) pack.description[lang] = text;
      if (pack_default || pack_not_default) pack.is_default = pack_default;
      return qm::set_pack(c, root, pack);
    });
  }
  if (*cmd_note) {
    return edit_channel(root, channel, signing, [&](qm::Channel& c) -> std::optional<std::string> {
      if (note_remove) return qm::remove_note(c, note.version);
      for (const auto& [lang, text] : by_language(raw_i18n)) {
        auto value = qm::read_json(text);
        if (!value.ok()) return "--i18n " + lang + ": not JSON";
        note.i18n[lang] = *value;
      }
      // The short forms fill an object per language: {"title", "date", "items"}.
      auto translation = [&](const std::string& lang) -> qm::Json* {
        qm::Json& t = note.i18n[lang];
        if (t.is_null()) t = qm::Json::object();
        return t.is_object() ? &t : nullptr;
      };
      for (const auto& [lang, text] : by_language(titles_in)) {
        if (auto* t = translation(lang)) (*t)["title"] = text; else return lang + ": not an object";
      }
      for (const auto& [lang, text] : by_language(dates_in)) {
        if (auto* t = translation(lang)) (*t)["date"] = text; else return lang + ": not an object";
      }
      for (const auto& [lang, text] : by_language(items_in)) {
        auto* t = translation(lang);
        if (!t || (t->contains("items") && !(*t)["items"].is_array())) return lang + ": not an object";
        (*t)["items"].push_back(text);
      }
      qm::set_note(c, note);
      return std::nullopt;
    });
  }
  if (*cmd_message) {
    return edit_channel(root, channel, signing, [&](qm::Channel& c) -> std::optional<std::string> {
      if (message_clear) c.message.reset();
      else if (message.empty()) return "give the message, or --clear";
      else c.message = message;
      return std::nullopt;
    });
  }
  if (*cmd_link) {
    return edit_channel(root, channel, signing, [&](qm::Channel& c) -> std::optional<std::string> {
      if (link_remove) c.links.erase(link_key);
      else if (link_url.empty()) return "give the link's address, or --remove";
      else c.links[link_key] = link_url;
      return std::nullopt;
    });
  }
  if (*cmd_launcher) {
    return edit_channel(root, channel, signing, [&](qm::Channel& c) -> std::optional<std::string> {
      if (launcher_remove) {
        c.launcher.reset();
        return std::nullopt;
      }
      if (program.empty() || launcher_version.empty()) return "give the program and its --version";
      return qm::set_launcher(c, root, program, launcher_version);
    });
  }
  if (*cmd_show) {
    auto loaded = qm::load_channel(root, channel);
    if (auto* e = std::get_if<std::string>(&loaded)) return fail(*e);
    std::cout << qm::write_json(qm::encode_channel(std::get<qm::Channel>(loaded)), 2) << "\n";
    return 0;
  }
  if (*cmd_check) return run_check(root, check_channels, public_key_file);
  if (*cmd_keygen) return run_keygen(key_out);
  if (*cmd_sign) return run_sign(root, signing);
  if (*cmd_serve) return run_serve(root, bind, port);
  return 0;
}
