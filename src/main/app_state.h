// The one state every command works on.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "main/settings.h"

namespace qm {

struct AppState {
  explicit AppState(Settings s) : settings(std::move(s)) {}

  std::mutex settings_lock;
  Settings settings;  // guarded by settings_lock; saved at every change
  std::atomic<bool> busy{false};  // a sync job runs
  // The running sync job keeps its own reference so a stop request reaches it.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

  Settings copy_settings() {
    std::lock_guard<std::mutex> lock(settings_lock);
    return settings;
  }
};

}  // namespace qm
