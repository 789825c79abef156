// The one state every command works on.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"

#include "main/settings.h"
#include "remote/channel.h"

namespace qm {

struct AppState {
  explicit AppState(Settings s) : settings(std::move(s)) {}
  explicit AppState(LoadedSettings loaded)
      : settings(std::move(loaded.settings)),
        settings_unreadable(std::move(loaded.unreadable)),
        refused_install_dir(std::move(loaded.refused_install_dir)) {}

  std::mutex settings_lock;
  Settings settings;  // guarded by settings_lock; saved at every change
  // What the start found wrong with the settings file (see LoadedSettings),
  // guarded by settings_lock. While the file cannot be read, the commands
  // that act on the settings answer that instead.
  Error settings_unreadable;
  std::optional<std::string> refused_install_dir;
  // The last channel fetched (with release keys, whose signature held):
  // sync_item holds a manifest to what it announces of it, and with keys a
  // self-update installs only its launcher. Guarded by settings_lock.
  std::optional<Channel> channel;
  std::atomic<bool> busy{false};  // a sync job runs
  // The running sync job keeps its own reference so a stop request reaches it.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

  Settings copy_settings() {
    std::lock_guard<std::mutex> lock(settings_lock);
    return settings;
  }

  // The settings for a command that acts on them, or why it may not.
  Result<Settings> usable_settings() {
    std::lock_guard<std::mutex> lock(settings_lock);
    if (!settings_unreadable.ok()) return settings_unreadable;
    return settings;
  }

  // One change of the settings (see change_settings); the caller holds
  // settings_lock. Once saved, the file holds no refused folder any more.
  Error change(const std::function<void(Settings&)>& fn) {
    if (!settings_unreadable.ok()) return settings_unreadable;
    Error e = change_settings(settings, fn);
    if (e.ok()) refused_install_dir.reset();
    return e;
  }
};

}  // namespace qm
