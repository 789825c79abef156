#include "sync/records.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "main/json.h"
#include "platform/platform.h"
#include "remote/manifest.h"

namespace qm {

fs::path state_dir(const fs::path& install_dir) { return install_dir / kStateDir; }
fs::path staging_dir(const fs::path& install_dir) { return state_dir(install_dir) / "tmp"; }

uint64_t modified_ms(const fs::path& file) {
  auto info = platform::file_info(file);
  return info ? info->modified_ms : 0;
}

fs::path record_path(const fs::path& install_dir, const std::string& id) {
  std::error_code ec;
  fs::path legacy = install_dir / kLegacyStateDir;
  fs::path current = state_dir(install_dir);
  if (fs::is_directory(legacy, ec) && !fs::exists(fs::symlink_status(current, ec))) {
    fs::rename(legacy, current, ec);
  }
  return current / (id.empty() ? std::string("state.json") : "pack-" + id + ".json");
}

std::string encode_record(const InstalledState& state) {
  Json files = Json::object();
  // Appended directly: operator[] would search the ordered members each time,
  // and the map is already in byte order with each name once.
  using Members = std::vector<std::pair<const std::string, Json>>;
  auto& members = static_cast<Members&>(files.get_ref<Json::object_t&>());
  members.reserve(state.files.size());
  for (const auto& [path, f] : state.files) {
    members.emplace_back(path, Json{{"s", f.s}, {"h", f.h}, {"m", f.m}});
  }
  Json j;
  j["version"] = state.version;
  j["exe"] = state.exe;
  j["files"] = std::move(files);
  return write_json(j);
}

std::optional<InstalledState> decode_record(const std::string& text) {
  // Inside `files` a repeated path keeps its last value; elsewhere it spoils the record.
  auto doc = read_json(text, [](const JsonPath& p) { return p.size() == 1 && p[0] == "files"; });
  if (!doc || !doc->is_object()) return std::nullopt;
  InstalledState st;
  bool has_version = false, has_exe = false;
  if (!get_string(*doc, "version", st.version, &has_version) || !has_version) return std::nullopt;
  if (!get_string(*doc, "exe", st.exe, &has_exe) || !has_exe) return std::nullopt;
  auto files = doc->find("files");
  if (files == doc->end() || !files->is_object()) return std::nullopt;
  for (const auto& [path, f] : files->items()) {
    if (!f.is_object()) return std::nullopt;
    LocalFile lf;
    bool hs = false, hh = false, hm = false;
    if (!get_u64(f, "s", lf.s, &hs) || !get_string(f, "h", lf.h, &hh) ||
        !get_u64(f, "m", lf.m, &hm) || !hs || !hh || !hm)
      return std::nullopt;
    st.files[path] = std::move(lf);
  }
  return st;
}

std::optional<InstalledState> read_record(const fs::path& install_dir, const std::string& id) {
  std::ifstream in(record_path(install_dir, id), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return decode_record(text.str());
}

std::optional<std::string> write_record(const fs::path& install_dir, const std::string& id,
                                        const InstalledState& state) {
  fs::path path = record_path(install_dir, id);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return platform::error_text(ec);
  fs::path tmp = path;
  tmp.replace_extension(".json.tmp");
  std::string text = encode_record(state);
  {
    errno = 0;
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return platform::error_text(errno ? errno : EIO);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return platform::error_text(errno ? errno : EIO);
  }
  fs::rename(tmp, path, ec);
  if (ec) return platform::error_text(ec);
  return std::nullopt;
}

std::map<std::string, std::string> installed_packs(const fs::path& install_dir) {
  std::map<std::string, std::string> packs;
  std::error_code ec;
  fs::directory_iterator it(state_dir(install_dir), ec);
  if (ec) return packs;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (name.size() < 10 || name.compare(0, 5, "pack-") != 0 ||
        name.compare(name.size() - 5, 5, ".json") != 0)
      continue;
    std::string id = name.substr(5, name.size() - 10);
    if (auto rec = read_record(install_dir, id)) packs[id] = rec->version;
  }
  return packs;
}

std::set<std::string> files_of_other_items(const fs::path& install_dir, const std::string& id) {
  std::set<std::string> kept;
  auto add = [&](const std::string& item) {
    if (item == id) return;
    if (auto rec = read_record(install_dir, item)) {
      for (const auto& [path, f] : rec->files) {
        if (auto n = normalized_path(path)) kept.insert(*n);
      }
    }
  };
  for (const auto& [pack, version] : installed_packs(install_dir)) add(pack);
  add("");
  return kept;
}

namespace {
// "/games/q/" and "/games/q" are one folder.
fs::path comparable(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}
}  // namespace

void prune_empty_parents(const fs::path& install_dir, const fs::path& folder) {
  fs::path root = comparable(install_dir);
  fs::path cur = folder;
  while (true) {
    fs::path norm = comparable(cur);
    if (norm == root || norm.empty() || norm == norm.root_path()) return;
    std::error_code ec;
    // Removes only an empty folder; a file or a folder with content stays.
    if (!fs::is_directory(fs::symlink_status(cur, ec)) || !fs::remove(cur, ec) || ec) return;
    cur = cur.parent_path();
  }
}

void remove_item(const fs::path& install_dir, const std::string& id) {
  auto rec = read_record(install_dir, id);
  if (!rec) return;
  std::set<std::string> kept = files_of_other_items(install_dir, id);
  for (const auto& [path, f] : rec->files) {
    auto norm = normalized_path(path);
    if (!norm || kept.count(*norm)) continue;
    fs::path target = *path_inside(install_dir, path);
    std::error_code ec;
    fs::remove(target, ec);
    prune_empty_parents(install_dir, target.parent_path());
  }
  std::error_code ec;
  fs::remove(record_path(install_dir, id), ec);
}

}  // namespace qm
