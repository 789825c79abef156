// quillmarsh-publish: builds and edits the folder an update server publishes.
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/json.h"
#include "publish/build.h"
#include "publish/channel_edit.h"
#include "publish/check.h"
#include "publish/failure.h"
#include "publish/serve.h"
#include "publish/sign.h"

namespace {

// Prints the error on stderr and returns exit status 1, so every caller can end with return
// fail(...).
int fail(const qm::Error& error) {
  std::cerr << "quillmarsh-publish: " << qm::failure_text(error) << "\n";
  return 1;
}

// --key and --expires of the commands that write a channel or a manifest.
struct Signing {
  // Empty means no --key was given, and sign() then writes no signature.
  std::string key_file;
  // Zero means no --expires, or --expires 0, and leaves the signature without an expiry.
  uint64_t expires_days = 0;

  // Signs root/path when a key was given.
  int sign(const std::string& root, const std::string& path) const {
    // With no key there is nothing to sign, so this counts as success.
    if (key_file.empty()) return 0;
    qm::Result<qm::SigningKey> key = qm::load_key(key_file);
    if (!key.ok()) return fail(key.error());
    // options points at the key held in the local Result, so it is only valid until this function
    // returns; sign_document uses it within that time.
    qm::SignOptions options{&*key, std::nullopt};
    if (expires_days) options.expires_days = expires_days;
    if (qm::Error e = qm::sign_document(root, path, options); !e.ok()) return fail(e);
    return 0;
  }
};

// "LANG=TEXT" options, in the order given.
std::vector<std::pair<std::string, std::string>> by_language(const std::vector<std::string>& values) {
  // Splits at the first '=', so the text may itself hold '=': "en=a=b" gives ("en", "a=b"). A
  // value with no '=' gives the whole value as the language and empty text, but language_value
  // rejects such values before this runs.
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& v : values) {
    size_t eq = v.find('=');
    out.emplace_back(v.substr(0, eq), eq == std::string::npos ? "" : v.substr(eq + 1));
  }
  return out;
}

// CLI11 treats an empty returned string as valid. This rejects a missing '=' and an empty language
// ("=Harbor"), but accepts empty text ("en=").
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
  // The steps run in order and stop at the first failure, so a failed edit never saves the
  // channel. Signing comes after saving, so the signature covers the bytes that were written.
  qm::Result<qm::Channel> c = qm::load_channel(root, name);
  if (!c.ok()) return fail(c.error());
  if (qm::Error e = edit(*c); !e.ok()) return fail(e);
  if (qm::Error e = qm::save_channel(root, name, *c); !e.ok()) return fail(e);
  return signing.sign(root, "channels/" + name + ".json");
}

// Runs the build, reports skipped files, signs the manifest, and prints a summary.
int run_build(const qm::BuildOptions& o, const Signing& signing) {
  qm::Result<qm::BuildResult> result = qm::publish_build(o);
  if (!result.ok()) return fail(result.error());
  const qm::BuildResult& r = *result;
  // The launcher's state folder in the build is not published; each name in it is reported on
  // stderr.
  for (const auto& name : r.skipped)
    std::cerr << "skipped " << name << ": the launcher's own state folder is never published\n";
  // A signing failure returns its status after the manifest is already written, and the manifest
  // path is then not printed.
  if (int status = signing.sign(o.root.string(), r.manifest_path)) return status;
  // The summary goes to stderr so that stdout holds only the manifest path, which the game command
  // takes as "as build printed it".
  std::cerr << r.manifest.files.size() << " files, " << r.new_blobs << " new contents ("
            << r.new_bytes << " bytes)";
  // The chunk figures appear only when at least one file was published as chunks.
  if (r.chunks.files)
    std::cerr << ", " << r.chunks.files << " as chunks: " << r.chunks.new_chunks << " new chunks ("
              << r.chunks.new_bytes << " bytes compressed)";
  std::cerr << "\n";
  std::cout << r.manifest_path << "\n";
  return 0;
}

// Prints each problem and warning, then one summary line. Signature problems are added to the
// tree's problems, so they also make the exit status 1. Warnings never change the status.
int run_check(const std::string& root, const std::vector<std::string>& channels,
              const std::string& public_key_file) {
  qm::CheckReport r = qm::check_tree(root, channels);
  size_t signatures = 0;
  if (!public_key_file.empty()) {
    // A key file that cannot be read ends the command before any result is printed.
    qm::Result<std::vector<qm::PublicKey>> keys = qm::load_public_keys(public_key_file);
    if (!keys.ok()) return fail(keys.error());
    // check_signatures counts each document it checked into signatures, which the summary reports.
    for (auto& p : qm::check_signatures(root, *keys, &signatures))
      r.problems.push_back(std::move(p));
  }
  for (const auto& p : r.problems) std::cout << p << "\n";
  for (const auto& w : r.warnings) std::cout << "warning: " << w << "\n";
  std::cout << (r.problems.empty() ? "ok: " : "problems: ") << r.channels << " channels, "
            << r.manifests << " manifests, " << r.blobs << " contents";
  if (r.indexes) std::cout << ", " << r.indexes << " chunk indexes, " << r.chunks << " chunks";
  if (!public_key_file.empty()) std::cout << ", " << signatures << " signatures";
  std::cout << " checked\n";
  return r.problems.empty() ? 0 : 1;
}

// The public key line goes to stdout, to be copied into launchers; the private key stays in out.
int run_keygen(const std::string& out) {
  qm::Result<std::string> public_line = qm::make_key(out);
  if (!public_line.ok()) return fail(public_line.error());
  std::cout << *public_line << "\n";
  return 0;
}

// Unlike Signing::sign, this never skips when there is no key: sign_command marks --key as
// required. It signs every document that sign_tree finds.
int run_sign(const std::string& root, const Signing& signing) {
  qm::Result<qm::SigningKey> key = qm::load_key(signing.key_file);
  if (!key.ok()) return fail(key.error());
  qm::SignOptions options{&*key, std::nullopt};
  if (signing.expires_days) options.expires_days = signing.expires_days;
  qm::Result<size_t> signed_count = qm::sign_tree(root, options);
  if (!signed_count.ok()) return fail(signed_count.error());
  std::cerr << *signed_count << " documents signed\n";
  return 0;
}

// Serves root until the process ends, logging each request on stdout.
int run_serve(const std::string& root, const std::string& bind, int port) {
  // The log callback runs on the server's threads, so it and the banner below share this lock to
  // keep lines whole. mu is declared before server, so it is destroyed after it.
  std::mutex mu;
  qm::TreeServer server(root, [&mu](const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    std::cout << line << std::endl;
  });
  qm::Result<int> bound = server.bind(bind, port);
  if (!bound.ok()) return fail(bound.error());
  {
    std::lock_guard<std::mutex> lock(mu);
    // Shows *bound rather than port, so --port 0 prints the port that was actually taken.
    std::cout << "serving " << root << " at http://" << bind << ":" << *bound << std::endl;
  }
  // Blocks on this thread; 0 is returned only if listening ends.
  server.run();
  return 0;
}

// The options every subcommand may share: --root, --channel, --key and --expires.
struct Common {
  // Set by parsing, after the *_command functions return, so the closures read it only when they
  // run.
  std::string root;
  // capture_default_str shows this default in --help.
  std::string channel = "stable";
  Signing signing;

  // Every command that touches the server folder needs --root, so it is required.
  void add_root(CLI::App* cmd) {
    cmd->add_option("-r,--root", root, "The server folder (what the update address points at)")
        ->required();
  }
  void add_key(CLI::App* cmd) {
    cmd->add_option("--key", signing.key_file,
                    "Sign what the command writes with this private key (DOCUMENT.sig beside it)");
    cmd->add_option("--expires", signing.expires_days,
                    "Days until the signature expires (default: never)");
  }
  // All channel-editing commands take the same root, channel and key options.
  void add_channel(CLI::App* cmd) {
    add_root(cmd);
    cmd->add_option("-c,--channel", channel, "The channel to change")->capture_default_str();
    add_key(cmd);
  }
  // Loads the channel, lets edit change it, saves it and signs it.
  template <class Edit>
  int edit(Edit edit) const {
    return edit_channel(root, channel, signing, edit);
  }
};

// A subcommand, and what runs when it is the one given; its options live in
// the closure.
struct Subcommand {
  // Owned by app; after parsing it tests true only for the subcommand that was given.
  CLI::App* cmd;
  // Called only for the parsed subcommand; its return value is the process exit status.
  std::function<int()> run;
};

Subcommand build_command(CLI::App& app, Common& common) {
  // Held in a shared_ptr so that the options CLI11 writes into during parsing outlive this
  // function and are the same ones the closure reads.
  auto build = std::make_shared<qm::BuildOptions>();
  auto* cmd = app.add_subcommand("build", "Publish a folder as a build of the game or of a pack; prints its manifest's path");
  common.add_root(cmd);
  cmd->add_option("folder", build->folder, "The build, as the player's install folder should hold it")
      ->required();
  cmd->add_option("-v,--version", build->version, "The build's version")->required();
  cmd->add_option("--pack", build->pack, "The pack id (leave out for the game)");
  cmd->add_option("--exe", build->exe, "The game's program, relative to the folder");
  cmd->add_option("--manifest", build->manifest,
                  "Where to write the manifest below the server folder "
                  "(default manifests/game-VERSION.json or manifests/pack-ID-VERSION.json)");
  cmd->add_flag("--replace", build->replace,
                "Replace a manifest of that name that lists other files");
  // The leading "!" makes giving --no-chunks store false in chunks.enabled.
  cmd->add_flag("!--no-chunks", build->chunks.enabled,
                "Publish whole files only, without compressed chunks of the large ones");
  // Values outside 1 to 22 are rejected at parse time.
  cmd->add_option("--level", build->chunks.level, "zstd's compression level for chunks")
      ->check(CLI::Range(1, 22));
  common.add_key(cmd);
  // common.root is copied into the options only when the command runs, because parsing fills it
  // after this function returns. common is captured by reference and lives in main.
  return {cmd, [build, &common] {
            build->root = common.root;
            return run_build(*build, common.signing);
          }};
}

Subcommand game_command(CLI::App& app, Common& common) {
  auto manifest = std::make_shared<std::string>();
  auto* cmd = app.add_subcommand("game", "Publish a game build on a channel");
  common.add_channel(cmd);
  cmd->add_option("manifest", *manifest, "The build's manifest, as build printed it")->required();
  return {cmd, [manifest, &common] {
            // The edit lambda captures by reference, which is fine because edit_channel calls it
            // before this closure returns.
            return common.edit(
                [&](qm::Channel& c) { return qm::set_game(c, common.root, *manifest); });
          }};
}

Subcommand pack_command(CLI::App& app, Common& common) {
  struct Options {
    qm::PackEdit pack;
    std::vector<std::string> names, descriptions;
    // Two flags make three states. With neither flag, pack.is_default keeps what PackEdit starts
    // with. --no-default sets false. --default sets true, and it also wins when both are given.
    bool is_default = false, not_default = false, remove = false;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("pack", "Add, change or remove a pack on a channel");
  common.add_channel(cmd);
  cmd->add_option("id", o->pack.id, "The pack id")->required();
  cmd->add_option("--manifest", o->pack.manifest, "The manifest of the pack's build");
  cmd->add_option("--name", o->names, "The pack's name in a language (repeatable)")
      ->check(language_value());
  cmd->add_option("--description", o->descriptions, "Its description in a language (repeatable)")
      ->check(language_value());
  cmd->add_flag("--default", o->is_default, "Ticked for players who have not chosen packs");
  cmd->add_flag("--no-default", o->not_default, "Not ticked unless chosen");
  cmd->add_flag("--remove", o->remove, "Take the pack off the channel");
  return {cmd, [o, &common] {
            return common.edit([&](qm::Channel& c) {
              // --remove ignores every other option of the command.
              if (o->remove) return qm::remove_pack_entry(c, o->pack.id);
              // Later values for the same language overwrite earlier ones: --name en=A --name en=B
              // leaves "B".
              for (const auto& [lang, text] : by_language(o->names)) o->pack.name[lang] = text;
              for (const auto& [lang, text] : by_language(o->descriptions))
                o->pack.description[lang] = text;
              if (o->is_default || o->not_default) o->pack.is_default = o->is_default;
              return qm::set_pack(c, common.root, o->pack);
            });
          }};
}

Subcommand note_command(CLI::App& app, Common& common) {
  struct Options {
    qm::Note note;
    std::vector<std::string> titles_in, items_in, dates_in, raw_i18n;
    bool remove = false;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("note", "Add or replace the patch note of a version");
  common.add_channel(cmd);
  cmd->add_option("version", o->note.version, "The version the note belongs to")->required();
  cmd->add_option("--date", o->note.date, "The release date, as it should read");
  cmd->add_option("--title", o->note.title, "The note's heading");
  cmd->add_option("--item", o->note.items, "A bullet point (repeatable)");
  cmd->add_option("--title-in", o->titles_in, "The heading in another language, LANG=TEXT")
      ->check(language_value());
  cmd->add_option("--item-in", o->items_in, "A bullet point in another language, LANG=TEXT")
      ->check(language_value());
  cmd->add_option("--date-in", o->dates_in, "The date in another language, LANG=TEXT")
      ->check(language_value());
  cmd->add_option("--i18n", o->raw_i18n, "A whole translation, LANG=JSON")->check(language_value());
  cmd->add_flag("--remove", o->remove, "Take the note off the channel");
  return {cmd, [o, &common] {
            return common.edit([&](qm::Channel& c) {
              if (o->remove) return qm::remove_note(c, o->note.version);
              // Each repeatable LANG=TEXT list is split into pairs in the order given; the four
              // lists are brace-initialized positionally.
              qm::NoteTranslations t{by_language(o->raw_i18n), by_language(o->titles_in),
                                     by_language(o->dates_in), by_language(o->items_in)};
              // A translation error stops here, so the note is not set and the channel is not
              // saved.
              if (qm::Error e = qm::add_translations(o->note, t); !e.ok()) return e;
              qm::set_note(c, o->note);
              return qm::Error();
            });
          }};
}

// The text is optional so that --clear works alone; --clear wins when both are given.
Subcommand message_command(CLI::App& app, Common& common) {
  auto message = std::make_shared<std::string>();
  auto clear = std::make_shared<bool>(false);
  auto* cmd = app.add_subcommand("message", "Set or clear the banner message");
  common.add_channel(cmd);
  cmd->add_option("text", *message, "The message");
  cmd->add_flag("--clear", *clear, "No message");
  return {cmd, [message, clear, &common] {
            return common.edit([&](qm::Channel& c) {
              // Only the middle branch returns early. Empty text without --clear is refused, and
              // the channel stays unsaved.
              if (*clear) c.message.reset();
              else if (message->empty()) return qm::Error::coded("give the message, or --clear");
              else c.message = *message;
              return qm::Error();
            });
          }};
}

// url is optional so that --remove works alone. Without --remove, an empty url is refused, and an
// existing key is overwritten.
Subcommand link_command(CLI::App& app, Common& common) {
  struct Options {
    std::string key, url;
    bool remove = false;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("link", "Set or remove a link of the screen (site, discord)");
  common.add_channel(cmd);
  cmd->add_option("key", o->key, "The link's key")->required();
  cmd->add_option("url", o->url, "Where it leads");
  cmd->add_flag("--remove", o->remove, "Remove the link");
  return {cmd, [o, &common] {
            return common.edit([&](qm::Channel& c) {
              if (o->remove) c.links.erase(o->key);
              else if (o->url.empty())
                return qm::Error::coded("give the link's address, or --remove");
              else c.links[o->key] = o->url;
              return qm::Error();
            });
          }};
}

Subcommand mirrors_command(CLI::App& app, Common& common) {
  auto urls = std::make_shared<std::vector<std::string>>();
  auto clear = std::make_shared<bool>(false);
  auto* cmd = app.add_subcommand(
      "mirrors", "Set the further base addresses players may fetch contents from, in order");
  common.add_channel(cmd);
  cmd->add_option("urls", *urls, "Base addresses that hold the same blobs/ as this folder");
  cmd->add_flag("--clear", *clear, "No mirrors");
  return {cmd, [urls, clear, &common] {
            return common.edit([&](qm::Channel& c) {
              // With --clear, any given addresses are ignored and an empty list is set.
              if (!*clear && urls->empty())
                return qm::Error::coded("give the mirrors' addresses, or --clear");
              return qm::set_mirrors(c, *clear ? std::vector<std::string>{} : *urls);
            });
          }};
}

// Program and version are optional on the command line, so --remove needs neither; otherwise both
// are checked here before set_launcher runs.
Subcommand launcher_command(CLI::App& app, Common& common) {
  struct Options {
    std::string program, version;
    bool remove = false;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("launcher", "Publish a launcher program on a channel");
  common.add_channel(cmd);
  cmd->add_option("program", o->program, "The launcher program to publish");
  cmd->add_option("-v,--version", o->version, "Its version");
  cmd->add_flag("--remove", o->remove, "Publish no launcher");
  return {cmd, [o, &common] {
            return common.edit([&](qm::Channel& c) {
              if (o->remove) {
                c.launcher.reset();
                return qm::Error();
              }
              if (o->program.empty() || o->version.empty())
                return qm::Error::coded("give the program and its --version");
              return qm::set_launcher(c, common.root, o->program, o->version);
            });
          }};
}

// Reads the channel only: nothing is saved or signed. It prints the encoded channel as JSON
// indented by two.
Subcommand show_command(CLI::App& app, Common& common) {
  auto* cmd = app.add_subcommand("show", "Print a channel as the launcher reads it");
  common.add_channel(cmd);
  return {cmd, [&common] {
            qm::Result<qm::Channel> loaded = qm::load_channel(common.root, common.channel);
            if (!loaded.ok()) return fail(loaded.error());
            std::cout << qm::write_json(qm::encode_channel(*loaded), 2) << "\n";
            return 0;
          }};
}

// Uses its own repeatable --channel list rather than common.channel, so there is no "stable"
// default; an empty list checks all channels.
Subcommand check_command(CLI::App& app, Common& common) {
  auto channels = std::make_shared<std::vector<std::string>>();
  auto public_key_file = std::make_shared<std::string>();
  auto* cmd = app.add_subcommand("check", "Check that every build the channels name is complete and intact");
  common.add_root(cmd);
  cmd->add_option("-c,--channel", *channels, "Only these channels (default: all)");
  cmd->add_option("--public-key", *public_key_file,
                  "Also check every signature against these key lines (ed25519 BASE64)");
  return {cmd, [channels, public_key_file, &common] {
            return run_check(common.root, *channels, *public_key_file);
          }};
}

// Takes no Common, since making a key needs no server folder.
Subcommand keygen_command(CLI::App& app) {
  auto out = std::make_shared<std::string>();
  auto* cmd = app.add_subcommand("keygen", "Make a signing key; prints its public key line");
  cmd->add_option("--out", *out, "Where to write the private key (a new file)")->required();
  return {cmd, [out] { return run_keygen(*out); }};
}

Subcommand sign_command(CLI::App& app, Common& common) {
  auto* cmd = app.add_subcommand("sign", "Sign every channel and manifest of a server folder");
  common.add_root(cmd);
  common.add_key(cmd);
  // The same --key option that other commands leave optional is made required here, because
  // run_sign has nothing to do without it.
  cmd->get_option("--key")->required();
  return {cmd, [&common] { return run_sign(common.root, common.signing); }};
}

// The defaults listen only on the local machine, at port 8080.
Subcommand serve_command(CLI::App& app, Common& common) {
  struct Options {
    std::string bind = "127.0.0.1";
    int port = 8080;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("serve", "Serve a server folder over HTTP for local testing");
  common.add_root(cmd);
  cmd->add_option("-p,--port", o->port, "The port (0: any free port)")->capture_default_str();
  cmd->add_option("--bind", o->bind, "The address to listen on")->capture_default_str();
  return {cmd, [o, &common] { return run_serve(common.root, o->bind, o->port); }};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Publishes builds of the game and its packs for the launcher, and serves them."};
  // Parsing fails unless exactly one subcommand is given.
  app.require_subcommand(1);
  // Declared before commands, because every closure in commands holds a reference to it.
  Common common;
  // All subcommands must be registered on app before parsing.
  const Subcommand commands[] = {
      build_command(app, common),   game_command(app, common),    pack_command(app, common),
      note_command(app, common),    message_command(app, common), link_command(app, common),
      mirrors_command(app, common), launcher_command(app, common), show_command(app, common),
      check_command(app, common),
      keygen_command(app),          sign_command(app, common),    serve_command(app, common),
  };
  // On a parse error or --help, this macro returns from main with CLI11's exit code.
  CLI11_PARSE(app, argc, argv);
  // A subcommand's App tests true only when it was parsed, so exactly one closure runs.
  for (const Subcommand& c : commands)
    if (*c.cmd) return c.run();
  return 0;
}
