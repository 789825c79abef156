#include "publish/channel_edit.h"

#include <algorithm>

#include "base/pack_id.h"
#include "platform/platform.h"
#include "publish/tree.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// A published manifest, read back and checked as the launcher will.
std::variant<Manifest, std::string> read_manifest(const fs::path& root, std::string& path) {
  auto normal = normalized_path(path);
  if (!normal) return "bad manifest path " + path;
  path = *normal;
  std::string text;
  if (auto e = read_text(root / path, text)) return path + ": " + *e;
  auto m = parse_manifest(text);
  if (!m) return path + " is not a manifest";
  if (Error e = validate_manifest(*m); !e.ok()) return path + " is not valid: " + e.text();
  return *m;
}

bool plain_name(const std::string& s) {
  return !s.empty() && s[0] != '.' && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_' || c == '+';
  });
}

}  // namespace

std::variant<Channel, std::string> load_channel(const fs::path& root, const std::string& name) {
  if (!valid_channel_name(name)) return "bad channel name " + name + " (1 to 64 of a-z, 0-9, _ and -)";
  fs::path file = channel_path(root, name);
  std::string text;
  if (auto e = read_text(file, text)) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return Channel{};
    return file.string() + ": " + *e;
  }
  auto c = parse_channel(text);
  if (!c) return file.string() + " is not a valid channel document";
  return *c;
}

std::optional<std::string> save_channel(const fs::path& root, const std::string& name,
                                        const Channel& channel) {
  if (!valid_channel_name(name)) return "bad channel name " + name;
  std::string text = write_json(encode_channel(channel), 2) + "\n";
  if (!parse_channel(text)) return "the channel does not read back as written";
  fs::path file = channel_path(root, name);
  if (auto e = write_file_atomic(file, text)) return file.string() + ": " + *e;
  return std::nullopt;
}

std::optional<std::string> set_game(Channel& c, const fs::path& root, const std::string& manifest) {
  std::string path = manifest;
  auto m = read_manifest(root, path);
  if (auto* e = std::get_if<std::string>(&m)) return *e;
  const Manifest& game = std::get<Manifest>(m);
  if (game.exe.empty()) return path + " names no program: is it a pack's build?";
  c.version = game.version;
  c.manifest = path;
  c.size = download_size(game);
  return std::nullopt;
}

std::optional<std::string> set_pack(Channel& c, const fs::path& root, const PackEdit& edit) {
  if (!valid_pack_id(edit.id)) return "bad pack id " + edit.id + " (1 to 64 of a-z, 0-9, _ and -)";
  auto it = std::find_if(c.packs.begin(), c.packs.end(), [&](const Pack& p) { return p.id == edit.id; });
  if (it == c.packs.end() && edit.manifest.empty())
    return "a new pack needs the manifest of its build";
  Pack pack = it != c.packs.end() ? *it : Pack{};
  pack.id = edit.id;
  if (!edit.manifest.empty()) {
    std::string path = edit.manifest;
    auto m = read_manifest(root, path);
    if (auto* e = std::get_if<std::string>(&m)) return *e;
    const Manifest& build = std::get<Manifest>(m);
    if (!build.exe.empty()) return path + " names a program: is it the game's build?";
    pack.version = build.version;
    pack.manifest = path;
    pack.size = download_size(build);
  }
  for (const auto& [lang, text] : edit.name) pack.name[lang] = text;
  for (const auto& [lang, text] : edit.description) pack.description[lang] = text;
  if (edit.is_default) pack.is_default = *edit.is_default;
  if (it != c.packs.end()) *it = std::move(pack);
  else c.packs.push_back(std::move(pack));
  return std::nullopt;
}

std::optional<std::string> remove_pack_entry(Channel& c, const std::string& id) {
  auto it = std::find_if(c.packs.begin(), c.packs.end(), [&](const Pack& p) { return p.id == id; });
  if (it == c.packs.end()) return "the channel has no pack " + id;
  c.packs.erase(it);
  return std::nullopt;
}

void set_note(Channel& c, const Note& note) {
  auto it = std::find_if(c.notes.begin(), c.notes.end(),
                         [&](const Note& n) { return n.version == note.version; });
  if (it != c.notes.end()) *it = note;
  else c.notes.insert(c.notes.begin(), note);
}

std::optional<std::string> remove_note(Channel& c, const std::string& version) {
  auto it = std::find_if(c.notes.begin(), c.notes.end(),
                         [&](const Note& n) { return n.version == version; });
  if (it == c.notes.end()) return "the channel has no note for version " + version;
  c.notes.erase(it);
  return std::nullopt;
}

std::optional<std::string> set_launcher(Channel& c, const fs::path& root, const fs::path& program,
                                        const std::string& version) {
  if (!plain_name(version)) return "the launcher version " + version + " cannot name a file";
  std::string stem = program.stem().string(), ext = program.extension().string();
  if (!plain_name(stem) || !(ext.empty() || plain_name(ext.substr(1))))
    return "the program's name " + program.filename().string() + " cannot be published as it is";
  Hashed h;
  if (auto e = hash_file(program, h)) return program.string() + ": " + *e;
  std::string url = "launcher/" + stem + "-" + version + ext;
  if (auto e = copy_verified(program, root / url, h.digest)) return *e;
  c.launcher = LauncherInfo{version, url, h.digest};
  return std::nullopt;
}

}  // namespace qm
