#include "main/startup.h"

#include "platform/platform.h"
#include "sync/legacy_state.h"

namespace qm {

std::filesystem::path sibling_with_extension(const std::filesystem::path& exe, const char* ext) {
  std::filesystem::path p = exe;
  p.replace_extension(ext);
  return p;
}

std::unique_ptr<AppState> start_up() {
  if (Result<std::filesystem::path> exe = platform::executable_path(); exe.ok()) {
    std::error_code ec;
    std::filesystem::remove(sibling_with_extension(*exe, "old"), ec);
  }
  LoadedSettings loaded = read_settings();
  if (loaded.unreadable.ok() && !loaded.settings.install_dir.empty())
    move_legacy_state(loaded.settings.install_dir);
  return std::make_unique<AppState>(std::move(loaded));
}

}  // namespace qm
