/*
 * Edits a channel document held in memory: load_channel reads it, or gives an empty Channel when
 * the file is absent, and save_channel writes it back. In between, the set_, remove_ and note
 * functions change one part each. set_game and set_pack read a manifest from the server folder,
 * check it, and record its normalized path, version, size and the SHA-256 of its exact bytes. Each
 * edit returns an error before it changes the Channel, so a refused edit leaves the channel
 * unchanged. unused_mirrors works on raw channel text instead, to report what launchers would
 * skip.
 */
#include "publish/channel_edit.h"

#include <algorithm>

#include "base/json.h"
#include "base/pack_id.h"
#include "base/sorted_json.h"
#include "base/sha256.h"
#include "platform/platform.h"
#include "publish/failure.h"
#include "publish/tree.h"
#include "remote/urls.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// A published manifest, read back and checked as the launcher will; *sha256
// gets the digest of its bytes, which the channel announces.
Result<Manifest> read_manifest(const fs::path& root, std::string& path, std::string* sha256) {
  // The normalized spelling is written back into path, so the channel records the manifest under
  // that spelling.
  auto normal = normalized_path(path);
  if (!normal) return Error::coded("bad manifest path " + path);
  path = *normal;
  Result<std::string> text = read_text(root / path);
  if (!text.ok()) return file_error(path, text.error());
  auto m = parse_manifest(*text);
  if (!m) return Error::coded(path + " is not a manifest");
  *sha256 = sha256_hex(*text);
  if (Error e = validate_manifest(*m); !e.ok())
    return Error::coded(path + " is not valid: " + e.text());
  return *m;
}

// Allows only letters, digits and . - _ +, and no leading dot, so "." and ".." are refused.
// Examples: "1.4.2+rc" passes; ".x" and "a/b" fail.
bool plain_name(const std::string& s) {
  return !s.empty() && s[0] != '.' && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_' || c == '+';
  });
}

}  // namespace

Result<Channel> load_channel(const fs::path& root, const std::string& name) {
  if (!valid_channel_name(name))
    return Error::coded("bad channel name " + name + " (1 to 64 of a-z, 0-9, _ and -)");
  fs::path file = channel_path(root, name);
  Result<std::string> text = read_text(file);
  // A failed read is an error only if the file exists; a channel not yet published loads as empty
  // and is created by save_channel.
  if (!text.ok()) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return Channel{};
    return file_error(file.string(), text.error());
  }
  auto c = parse_channel(*text);
  if (!c) return Error::coded(file.string() + " is not a valid channel document");
  return *c;
}

Error save_channel(const fs::path& root, const std::string& name, const Channel& channel) {
  if (!valid_channel_name(name)) return Error::coded("bad channel name " + name);
  std::string text = write_json(encode_channel(channel), 2) + "\n";
  // The encoded text is decoded again before anything is written, so a channel that would not
  // decode is never saved.
  if (!parse_channel(text)) return Error::coded("the channel does not read back as written");
  fs::path file = channel_path(root, name);
  if (Error e = write_file_atomic(file, text); !e.ok()) return file_error(file.string(), e);
  return Error();
}

Error set_game(Channel& c, const fs::path& root, const std::string& manifest) {
  std::string path = manifest, sha256;
  Result<Manifest> m = read_manifest(root, path, &sha256);
  if (!m.ok()) return m.error();
  const Manifest& game = *m;
  // Only a game's build names a program, which tells a game's manifest from a pack's.
  if (game.exe.empty()) return Error::coded(path + " names no program: is it a pack's build?");
  c.version = game.version;
  c.manifest = path;
  c.manifest_sha256 = sha256;
  c.size = download_size(game);
  return Error();
}

Error set_pack(Channel& c, const fs::path& root, const PackEdit& edit) {
  if (!valid_pack_id(edit.id))
    return Error::coded("bad pack id " + edit.id + " (1 to 64 of a-z, 0-9, _ and -)");
  auto it = std::find_if(c.packs.begin(), c.packs.end(), [&](const Pack& p) { return p.id == edit.id; });
  // An existing pack may leave the manifest empty to keep its current build; a new pack has
  // nothing to keep.
  if (it == c.packs.end() && edit.manifest.empty())
    return Error::coded("a new pack needs the manifest of its build");
  // Edits go into a copy, so if the manifest is refused the pack in the channel is left as it was.
  Pack pack = it != c.packs.end() ? *it : Pack{};
  pack.id = edit.id;
  if (!edit.manifest.empty()) {
    std::string path = edit.manifest, sha256;
    Result<Manifest> m = read_manifest(root, path, &sha256);
    if (!m.ok()) return m.error();
    const Manifest& build = *m;
    if (!build.exe.empty()) return Error::coded(path + " names a program: is it the game's build?");
    pack.version = build.version;
    pack.manifest = path;
    pack.manifest_sha256 = sha256;
    pack.size = download_size(build);
  }
  // Names and descriptions are merged by language: a language not in the edit keeps its old text.
  for (const auto& [lang, text] : edit.name) pack.name[lang] = text;
  for (const auto& [lang, text] : edit.description) pack.description[lang] = text;
  // is_default changes only when the edit gives it; otherwise the existing flag, or the new pack's
  // default, stays.
  if (edit.is_default) pack.is_default = *edit.is_default;
  // Replacing in place keeps the packs' order; a new pack goes last.
  if (it != c.packs.end()) *it = std::move(pack);
  else c.packs.push_back(std::move(pack));
  return Error();
}

Error remove_pack_entry(Channel& c, const std::string& id) {
  auto it = std::find_if(c.packs.begin(), c.packs.end(), [&](const Pack& p) { return p.id == id; });
  if (it == c.packs.end()) return Error::coded("the channel has no pack " + id);
  c.packs.erase(it);
  return Error();
}

namespace {

// The translations edited as a document: the publisher's own few.
Error edit_translations(Json& all, const NoteTranslations& t) {
  // Whole translations are applied first, so the title, date and item short forms then edit on top
  // of them.
  for (const auto& [lang, text] : t.whole) {
    auto value = read_json(text);
    if (!value.ok()) return Error::coded("--i18n " + lang + ": not JSON");
    all[lang] = *value;
  }
  // A language that is missing or null gets an empty object. One that holds any other non-object
  // value, such as a string from --i18n, yields null, and the short forms refuse it.
  auto translation = [&](const std::string& lang) -> Json* {
    Json& j = all[lang];
    if (j.is_null()) j = Json::object();
    return j.is_object() ? &j : nullptr;
  };
  for (const auto& [lang, text] : t.titles) {
    if (auto* j = translation(lang)) (*j)["title"] = text;
    else return Error::coded(lang + ": not an object");
  }
  for (const auto& [lang, text] : t.dates) {
    if (auto* j = translation(lang)) (*j)["date"] = text;
    else return Error::coded(lang + ": not an object");
  }
  // Items are appended in the order given; an existing "items" that is not an array is refused
  // instead of overwritten.
  for (const auto& [lang, text] : t.items) {
    auto* j = translation(lang);
    if (!j || (j->contains("items") && !(*j)["items"].is_array()))
      return Error::coded(lang + ": not an object");
    (*j)["items"].push_back(text);
  }
  return Error();
}

}  // namespace

Error add_translations(Note& note, const NoteTranslations& t) {
  // The edits go into this parsed copy; note.i18n changes only after every edit succeeds.
  Json all = note.i18n.empty() ? Json::object() : *read_json(note.i18n);
  Error e = edit_translations(all, t);
  if (!e.ok()) return e;
  // An empty result clears the translations; anything else is stored with its keys sorted, so the
  // same content always gives the same text.
  note.i18n = all.empty() ? "" : *sorted_json(write_json(all));
  return Error();
}

void set_note(Channel& c, const Note& note) {
  auto it = std::find_if(c.notes.begin(), c.notes.end(),
                         [&](const Note& n) { return n.version == note.version; });
  // A note for the same version is replaced where it stands; a new version goes first.
  if (it != c.notes.end()) *it = note;
  else c.notes.insert(c.notes.begin(), note);
}

Error remove_note(Channel& c, const std::string& version) {
  auto it = std::find_if(c.notes.begin(), c.notes.end(),
                         [&](const Note& n) { return n.version == version; });
  if (it == c.notes.end()) return Error::coded("the channel has no note for version " + version);
  c.notes.erase(it);
  return Error();
}

Error set_launcher(Channel& c, const fs::path& root, const fs::path& program,
                   const std::string& version) {
  // The version and the program's stem and extension become one file name below launcher/.
  // Example: program "ql.exe" with version "1.4.2" gives "launcher/ql-1.4.2.exe". substr(1) drops
  // the extension's dot before the check.
  if (!plain_name(version))
    return Error::coded("the launcher version " + version + " cannot name a file");
  std::string stem = program.stem().string(), ext = program.extension().string();
  if (!plain_name(stem) || !(ext.empty() || plain_name(ext.substr(1))))
    return Error::coded("the program's name " + program.filename().string() +
                        " cannot be published as it is");
  // The program is hashed first; the copy is checked against that digest, and the same digest is
  // published.
  Result<Hashed> h = hash_file(program);
  if (!h.ok()) return file_error(program.string(), h.error());
  std::string url = "launcher/" + stem + "-" + version + ext;
  if (Error e = copy_verified(program, root / url, h->digest); !e.ok()) return e;
  c.launcher = LauncherInfo{version, url, h->digest};
  return Error();
}

Error set_mirrors(Channel& c, const std::vector<std::string>& urls) {
  if (urls.size() > kMaxMirrors)
    return Error::coded("at most " + std::to_string(kMaxMirrors) + " mirrors are used");
  // The new list is built apart and assigned only when every URL passes, so a refusal keeps the
  // old mirrors. An empty urls clears them.
  std::vector<std::string> mirrors;
  for (const std::string& url : urls) {
    std::optional<std::string> address = mirror_address(url);
    if (!address)
      return Error::coded("the mirror " + url +
                          " is not an http or https address below which blobs/ can follow");
    // Duplicates are compared after mirror_address, so two spellings of one address are refused as
    // a repeat.
    if (std::find(mirrors.begin(), mirrors.end(), *address) != mirrors.end())
      return Error::coded("the mirror " + url + " is given twice");
    mirrors.push_back(std::move(*address));
  }
  c.mirrors = std::move(mirrors);
  return Error();
}

std::vector<std::string> unused_mirrors(const std::string& channel_text) {
  std::vector<std::string> out;
  Result<Json> doc = read_json(channel_text);
  // Text that does not parse, is not an object, or has no mirrors key gives no warnings.
  if (!doc.ok() || !doc->is_object() || !doc->contains("mirrors")) return out;
  const Json& list = (*doc)["mirrors"];
  if (!list.is_array()) return {"mirrors is not a list: launchers use none"};
  std::vector<std::string> kept;
  // Entries are taken in order. Unusable ones and repeats are reported without counting toward the
  // kMaxMirrors limit. Example: [a, a, b] keeps a and b and reports the second a as listed twice.
  for (const Json& entry : list) {
    std::string shown = entry.is_string() ? entry.get<std::string>() : write_json(entry);
    std::optional<std::string> address =
        entry.is_string() ? mirror_address(entry.get<std::string>()) : std::nullopt;
    if (!address)
      out.push_back("mirror " + shown + " is not a usable address: launchers leave it out");
    else if (std::find(kept.begin(), kept.end(), *address) != kept.end())
      out.push_back("mirror " + shown + " is listed twice");
    else if (kept.size() == kMaxMirrors)
      out.push_back("mirror " + shown + " comes after the first " + std::to_string(kMaxMirrors) +
                    ": launchers leave it out");
    else
      kept.push_back(std::move(*address));
  }
  return out;
}

}  // namespace qm
