// The player's launcher settings and the file that keeps them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace qm {

struct Settings {
  std::string install_dir;
  bool close_on_launch = true;
  std::string channel = "stable";
  std::vector<std::string> wanted_packs;
  bool packs_chosen = false;
  uint64_t download_limit = 0;  // KiB a second; 0 for no cap
};

// The largest cap kept (a terabyte a second is no cap); larger ones are cut to it.
inline constexpr uint64_t kMostDownloadLimit = uint64_t{1} << 30;

Settings default_settings();
std::filesystem::path settings_path();
std::filesystem::path legacy_settings_path();

// What a start finds in the settings file.
struct LoadedSettings {
  Settings settings;
  // The file is there but cannot be read: "settings_unreadable|PATH|REASON".
  // The settings are then the defaults, fit for nothing that acts on them.
  Error unreadable;
  // The stored install folder, when the folder rules refuse it; the default
  // folder stands in for it until the player changes a setting.
  std::optional<std::string> refused_install_dir;
};

// Copies the legacy file once. A missing file, or one that does not parse,
// gives the defaults.
LoadedSettings read_settings();
// The settings of read_settings() alone.
Settings load_settings();
// Parses the file's text; nothing when it breaks a rule (the caller then uses the defaults).
std::optional<Settings> parse_settings(const std::string& text);
std::string format_settings(const Settings& s);
// Answers the plain error text of a failure.
Error save_settings(const Settings& s);

// Why a folder cannot be the install folder, in the words the screen shows as
// they stand; success when it can.
Error install_dir_refusal(const std::string& path);

// One change of the settings, safe against other launcher processes: under a
// lock they share, the file is read again, change is applied to what it holds
// (to settings when it is missing or does not parse), and the result saved.
// settings becomes the changed settings, saved or not; it is left as it was
// when the file cannot be read or the lock cannot be had.
Error change_settings(Settings& settings, const std::function<void(Settings&)>& change);

}  // namespace qm
