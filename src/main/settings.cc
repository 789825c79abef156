#include "main/settings.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/utf8.h"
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
  s.install_dir = path_utf8((local ? *local : fs::path("/opt/games")) / "Quillmarsh");
  return s;
}

fs::path settings_path() { return roaming_file("QuillmarshLauncher"); }
fs::path legacy_settings_path() { return roaming_file("TidewellLauncher"); }

namespace {

// The settings file read event by event:
//   {"install_dir": string, "close_on_launch": bool, "channel": string,
//    "wanted_packs": [string, ...], "packs_chosen": bool, "download_limit": number}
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
                      {"install_dir", "close_on_launch", "channel", "wanted_packs", "packs_chosen",
                       "download_limit"},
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
  bool on_unsigned(uint64_t v) override {
    if (depth_ != 1 || key_ != "download_limit") return false;
    settings.download_limit = std::min(v, kMostDownloadLimit);
    return true;
  }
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
  // Written only when set, so that a file without a cap stays as it was.
  if (s.download_limit) j["download_limit"] = s.download_limit;
  return write_json(j, 2);
}

namespace {

Error unreadable(const fs::path& path, const Error& why) {
  return Error::coded("settings_unreadable", {path_utf8(path), why.text()});
}

// Takes the settings of the file's text into loaded, the install folder held
// to the rules a picked one meets; false when the text does not parse.
bool take_text(const std::string& text, LoadedSettings& loaded) {
  std::optional<Settings> parsed = parse_settings(text);
  if (!parsed) return false;
  loaded.settings = std::move(*parsed);
  if (!install_dir_refusal(loaded.settings.install_dir).ok()) {
    loaded.refused_install_dir = std::move(loaded.settings.install_dir);
    loaded.settings.install_dir = default_settings().install_dir;
  }
  return true;
}

// The legacy file's text once it is copied into place; without a copy the
// defaults stand, as when nothing was there.
std::optional<std::string> copy_legacy(const fs::path& path) {
  auto legacy = platform::read_regular_file(legacy_settings_path(), kMaxSettingsSize);
  if (!legacy) return std::nullopt;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (!platform::replace_file(path, *legacy, {.flush = true, .owner_only = true}).ok())
    return std::nullopt;
  return legacy;
}

// Another launcher's change takes milliseconds; one held far longer is stuck.
constexpr auto kLockWait = std::chrono::seconds(10);

Error wait_for_lock(platform::FileLock& lock, const fs::path& lock_file, const fs::path& path) {
  auto give_up = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    Result<platform::FileLock::Outcome> got = lock.lock(lock_file);
    if (!got.ok()) return got.error();
    if (*got == platform::FileLock::kHeld) return Error();
    if (std::chrono::steady_clock::now() > give_up)
      return unreadable(path, Error::coded("another launcher keeps it locked"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

LoadedSettings read_settings() {
  fs::path path = settings_path();
  LoadedSettings loaded{default_settings(), Error(), std::nullopt};
  auto read = platform::read_regular_file_if_there(path, kMaxSettingsSize);
  if (!read.ok()) {
    loaded.unreadable = unreadable(path, read.error());
    return loaded;
  }
  std::optional<std::string> text = read.take();
  if (!text) text = copy_legacy(path);
  if (text) take_text(*text, loaded);
  return loaded;
}

Settings load_settings() { return read_settings().settings; }

Error change_settings(Settings& settings, const std::function<void(Settings&)>& change) {
  fs::path path = settings_path();
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return platform::system_error(ec);
  }
  // Beside the file, not the file itself, which a save replaces.
  fs::path lock_file = path;
  lock_file.replace_filename("settings.lock");
  platform::FileLock lock;
  if (Error e = wait_for_lock(lock, lock_file, path); !e.ok()) return e;
  Error result;
  auto read = platform::read_regular_file_if_there(path, kMaxSettingsSize);
  if (!read.ok()) {
    result = unreadable(path, read.error());
  } else {
    LoadedSettings now{settings, Error(), std::nullopt};
    if (*read) take_text(**read, now);
    change(now.settings);
    settings = std::move(now.settings);
    result = save_settings(settings);
  }
  // Removed while still held: a launcher waiting on it opens it anew, and
  // the folder keeps the settings file alone.
  fs::remove(lock_file, ec);
  return result;
}

Error save_settings(const Settings& s) {
  fs::path path = settings_path();
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return platform::system_error(ec);
  }
  // Replaced whole: another launcher reading it meanwhile never sees a part.
  return platform::replace_file(path, format_settings(s), {.flush = true, .owner_only = true});
}

Error install_dir_refusal(const std::string& path) {
  // The folder must mean the same place from any working folder, and the
  // settings file must keep its name byte for byte.
  auto refused = [](const char* why) { return Error::coded(why); };
  if (path.empty()) return refused("The install folder is empty.");
  if (path[0] == '~') return refused("The install folder must be a full path (~ is not expanded).");
  auto kept = read_json(write_json(Json(path)));
  if (!kept.ok() || *kept != Json(path))
    return refused("The install folder's name is not valid UTF-8.");
  if (path.find('\0') != std::string::npos)
    return refused("The install folder's name holds a NUL character.");
  if (!utf8_path(path).is_absolute()) return refused("The install folder must be a full path.");
  return Error();
}

}  // namespace qm
