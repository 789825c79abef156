#include "main/settings.h"

#include <algorithm>

#include "base/json.h"
#include "base/json_events.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// Far beyond any settings file; a larger one is not read at all.
constexpr size_t kMaxSettingsSize = 1 << 20;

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

namespace {

// The settings file read event by event:
//   {"install_dir": string, "close_on_launch": bool, "channel": string,
//    "wanted_packs": [string, ...], "packs_chosen": bool}
// Each named member may occur once; unknown members are passed over, as often
// as they come.
class SettingsReader : public EventReader {
 public:
  Settings settings;
  bool complete() const { return done_; }

 private:
  bool on_key(std::string& k) override {
    return depth_ == 1 &&
           member_key(seen_, k,
                      {"install_dir", "close_on_launch", "channel", "wanted_packs", "packs_chosen"},
                      key_, Unknown::kMayRepeat);
  }
  bool on_string(std::string& v) override {
    if (depth_ == 2) settings.wanted_packs.push_back(std::move(v));
    else if (depth_ == 1 && key_ == "install_dir") settings.install_dir = std::move(v);
    else if (depth_ == 1 && key_ == "channel") settings.channel = std::move(v);
    else return false;
    return true;
  }
  bool on_bool(bool v) override {
    if (depth_ == 1 && key_ == "close_on_launch") settings.close_on_launch = v;
    else if (depth_ == 1 && key_ == "packs_chosen") settings.packs_chosen = v;
    else return false;
    return true;
  }
  bool on_unsigned(uint64_t) override { return false; }
  bool on_other(bool) override { return false; }
  bool on_start(bool object) override {
    bool fits = depth_ == 0 ? object : depth_ == 1 && !object && key_ == "wanted_packs";
    if (!fits) return false;
    ++depth_;
    return true;
  }
  bool on_end(bool) override {
    if (--depth_ == 0) done_ = std::find(seen_.begin(), seen_.end(), "install_dir") != seen_.end();
    return true;
  }

  int depth_ = 0;  // 1 inside the object, 2 inside wanted_packs
  bool done_ = false;
  std::string key_;
  std::vector<std::string> seen_;
};

}  // namespace

std::optional<Settings> parse_settings(const std::string& text) {
  SettingsReader reader;
  if (!reader.parse(text) || !reader.complete()) return std::nullopt;
  return std::move(reader.settings);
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
  if (!platform::file_info(path)) {
    if (auto legacy = platform::read_regular_file(legacy_settings_path(), kMaxSettingsSize)) {
      std::error_code ec;
      fs::create_directories(path.parent_path(), ec);
      // Without a copy the defaults stand, as when nothing was there.
      (void)platform::replace_file(path, *legacy);
    }
  }
  auto text = platform::read_regular_file(path, kMaxSettingsSize);
  if (!text) return default_settings();
  return parse_settings(*text).value_or(default_settings());
}

Error save_settings(const Settings& s) {
  fs::path path = settings_path();
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return platform::system_error(ec);
  }
  // Replaced whole: another launcher reading it meanwhile never sees a part.
  return platform::replace_file(path, format_settings(s));
}

}  // namespace qm
