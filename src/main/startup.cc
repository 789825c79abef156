/*
 * Settles the self-update files beside the executable, then loads the settings and builds the one
 * application state from them.
 */
#include "main/startup.h"

#include "base/utf8.h"
#include "main/self_update_files.h"
#include "platform/platform.h"
#include "sync/legacy_state.h"

namespace qm {

std::unique_ptr<AppState> start_up() {
  if (Result<std::filesystem::path> exe = platform::executable_path(); exe.ok()) {
    // Runs before the clearing, which would otherwise delete the new launcher that an interrupted
    // swap still has to move into place.
    finish_interrupted_swap(*exe);
    clear_update_leftovers(*exe);
  }
  LoadedSettings loaded = read_settings();
  // Skipped for an unreadable file, whose folder is only the default.
  if (loaded.unreadable.ok() && !loaded.settings.install_dir.empty())
    move_legacy_state(utf8_path(loaded.settings.install_dir));
  return std::make_unique<AppState>(std::move(loaded));
}

}  // namespace qm
