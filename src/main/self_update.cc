#include "main/self_update.h"

#include <filesystem>

#include "base/sha256.h"
#include "main/self_update_files.h"
#include "base/launcher_version.h"
#include "base/version_compare.h"
#include "platform/platform.h"
#include "remote/urls.h"
#include "remote/whole_body.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

std::string launcher_url(const std::string& base, const std::string& path) {
  size_t start = path.find_first_not_of('/');
  return base + "/" + (start == std::string::npos ? "" : path.substr(start));
}

// Puts the new program at exe and starts it. When it cannot start, the
// running one goes back to exe: the next start must find a launcher that
// runs, or no fix could ever be fetched.
Error swap_and_start(const fs::path& exe, const std::string& program) {
  if (Error e = swap_in_launcher(exe, program); !e.ok()) return e;
  if (Error e = platform::spawn_detached(exe, {}); !e.ok()) {
    // All that is left to try; the failed start is the one to report.
    (void)put_back_launcher(exe);
    return e;
  }
  return Error();
}

}  // namespace

Reply update_launcher(Host& host, const std::optional<LauncherInfo>& launcher,
                      const std::string& running_version, const std::string& base) {
  if (!launcher || !is_newer_version(launcher->version, running_version))
    return Reply::of(false);
  Result<std::string> program =
      download_whole(launcher_url(base, launcher->url), "error decoding response body");
  if (!program.ok()) return Reply::fail(program.error());
  if (sha256_hex(*program) != launcher->sha256) return Reply::fail(Error::coded("launcher_corrupt"));
  Result<fs::path> exe = platform::executable_path();
  if (!exe.ok()) return Reply::fail(exe.error());
  if (Error e = swap_and_start(*exe, *program); !e.ok()) return Reply::fail(e);
  host.request_exit();
  return Reply::of(true);
}

Reply self_update(Host& host, const Channel& channel) {
  return update_launcher(host, channel.launcher, kLauncherVersion, base_url());
}

}  // namespace qm
