// The player's launcher settings and the file that keeps them.
#pragma once

#include <filesystem>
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
};

Settings default_settings();
std::filesystem::path settings_path();
std::filesystem::path legacy_settings_path();

// Never fails: any problem gives the defaults. Copies the legacy file once.
Settings load_settings();
// Parses the file's text; nothing when it breaks a rule (the caller then uses the defaults).
std::optional<Settings> parse_settings(const std::string& text);
std::string format_settings(const Settings& s);
// Answers the plain error text of a failure.
Error save_settings(const Settings& s);

}  // namespace qm
