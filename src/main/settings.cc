#include "main/settings.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "platform/platform.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

fs::path roaming_file(const char* folder) {
  fs::path base = platform::roaming_app_data().value_or(fs::path());
  return base / folder / "settings.json";
}

}  // namespace

Settings default_settings() {
  Settings s;
  // Without a data folder the player still gets a usable place under their home.
  auto local = platform::local_app_data();
  s.install_dir = (local ? *local : fs::path("/opt/games")) / "Quillmarsh";
  return s;
}

fs::path settings_path() { return roaming_file("QuillmarshLauncher"); }
fs::path legacy_settings_path() { return roaming_file("TidewellLauncher"); }

std::optional<Settings> parse_settings(const std::string& text) {
  auto doc = read_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  Settings s;
  bool has_dir = false;
  if (!get_string(*doc, "install_dir", s.install_dir, &has_dir) || !has_dir) return std::nullopt;
  if (!get_bool(*doc, "close_on_launch", s.close_on_launch)) return std::nullopt;
  if (!get_string(*doc, "channel", s.channel)) return std::nullopt;
  if (!get_bool(*doc, "packs_chosen", s.packs_chosen)) return std::nullopt;
  if (auto it = doc->find("wanted_packs"); it != doc->end()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& id : *it) {
      if (!id.is_string()) return std::nullopt;
      s.wanted_packs.push_back(id.get<std::string>());
    }
  }
  return s;
}

std::string format_settings(const Settings& s) {
  Json j;
  j["install_dir"] = s.install_dir;
  j["close_on_launch"] = s.close_on_launch;
  j["channel"] = s.channel;
  j["wanted_packs"] = s.wanted_packs;
  j["packs_chosen"] = s.packs_chosen;
  return write_json(j, 2);
}

Settings load_settings() {
  fs::path path = settings_path();
  std::error_code ec;
  if (!platform::file_info(path) && platform::file_info(legacy_settings_path())) {
    fs::create_directories(path.parent_path(), ec);
    fs::copy_file(legacy_settings_path(), path, fs::copy_options::overwrite_existing, ec);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return default_settings();
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return default_settings();
  return parse_settings(text.str()).value_or(default_settings());
}

std::optional<std::string> save_settings(const Settings& s) {
  fs::path path = settings_path();
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return platform::error_text(ec);
  }
  // Written in place: the file is small and a torn write only costs the defaults.
  std::string text = format_settings(s);
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return platform::error_text(errno ? errno : EIO);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) return platform::error_text(errno ? errno : EIO);
  return std::nullopt;
}

}  // namespace qm
