#include "main/launch.h"

#include "base/utf8.h"
#include "platform/platform.h"
#include "remote/manifest.h"
#include "sync/records.h"

namespace qm {

Reply launch_game(AppState& app, Host& host, const std::optional<VcRuntimePlace>& runtime) {
  Result<Settings> settings = app.usable_settings();
  if (!settings.ok()) return Reply::fail(settings.error());
  if (runtime) {
    if (Error e = provide_vc_runtime(host, *runtime); !e.ok()) return Reply::fail(e);
  }
  std::filesystem::path install_dir = utf8_path(settings->install_dir);
  Result<std::optional<InstalledState>> read = read_record(install_dir, "");
  if (!read.ok()) return Reply::fail(read.error());
  std::optional<InstalledState>& record = *read;
  if (!record) return Reply::fail(Error::coded("not_installed"));
  std::optional<std::vector<std::string>> names = safe_relative_path(record->exe);
  if (!names) return Reply::fail(Error::coded("bad_manifest", {"exe"}));
  // A link would let the record change the mode of, and start, a file outside
  // the install folder.
  Result<platform::ModeChange> made = platform::make_executable_inside(install_dir, *names);
  if (made.ok() && *made == platform::ModeChange::kLink)
    return Reply::fail(Error::coded("bad_manifest", {"exe"}));
  // Any other failure to set the mode shows as the start's own error.
  std::filesystem::path program = *path_inside(install_dir, record->exe);
  // The child changes folder before it starts the program, and a bare name
  // would be looked up on PATH: only a full path names the installed file.
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(program, ec);
  if (!ec) program = full;
  if (Error e = platform::spawn_detached(program, {}, program.parent_path()); !e.ok())
    return Reply::fail(Error::wrap("launch_failed", e));
  if (settings->close_on_launch) host.request_exit();
  return Reply::of(nullptr);
}

}  // namespace qm
