// The one state every command works on.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "base/json.h"

#include "main/settings.h"

namespace qm {

struct AppState {
  explicit AppState(Settings s) : settings(std::move(s)) {}

  std::mutex settings_lock;
  Settings settings;  // guarded by settings_lock; saved at every change
  // With release keys, the last channel whose signature held: the only one
  // whose launcher a self-update installs. Guarded by settings_lock.
  std::optional<Json> trusted_channel;
  std::atomic<bool> busy{false};  // a sync job runs
  // The running sync job keeps its own reference so a stop request reaches it.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

  Settings copy_settings() {
    std::lock_guard<std::mutex> lock(settings_lock);
    return settings;
  }
};

}  // namespace qm
