#include "main/self_update.h"

#include <filesystem>

#include "base/sha256.h"
#include "main/startup.h"
#include "base/launcher_version.h"
#include "base/version_compare.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "remote/http.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

std::string launcher_url(const std::string& base, const std::string& path) {
  size_t start = path.find_first_not_of('/');
  return base + "/" + (start == std::string::npos ? "" : path.substr(start));
}

// The whole body in memory, or the client error text.
std::optional<std::string> download(const std::string& url, std::string* body) {
  HttpClient client;
  HttpResult r = get_whole(client, url, kProgramCeiling, body);
  if (r.stage == HttpResult::kNoHead) return r.error;
  if (r.stage == HttpResult::kBody) return std::string("error decoding response body");
  if (r.status >= 400 && r.status <= 599) return status_error_text(r.status, r.reason, r.url);
  return std::nullopt;
}

std::optional<std::string> rename_over(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return platform::error_text(ec);
  return std::nullopt;
}

// Puts the new program at exe, keeping the running one at exe.old, and starts
// it. When it cannot start, the running one goes back to exe: the next start
// must find a launcher that runs, or no fix could ever be fetched.
std::optional<std::string> swap_and_start(const fs::path& exe, const std::string& program) {
  fs::path fresh = sibling_with_extension(exe, "new");
  fs::path old = sibling_with_extension(exe, "old");
  if (auto e = platform::write_program(fresh, program)) return e;
  std::error_code ec;
  fs::remove(old, ec);
  if (auto e = rename_over(exe, old)) return e;
  if (auto e = rename_over(fresh, exe)) {
    rename_over(old, exe);
    return e;
  }
  if (auto e = platform::spawn_detached(exe, {})) {
    rename_over(old, exe);
    return e;
  }
  return std::nullopt;
}

}  // namespace

Reply update_launcher(Host& host, const std::optional<LauncherInfo>& launcher,
                      const std::string& running_version, const std::string& base) {
  if (!launcher || !is_newer_version(launcher->version, running_version))
    return Reply::of(false);
  std::string program;
  if (auto e = download(launcher_url(base, launcher->url), &program)) return Reply::fail(*e);
  if (sha256_hex(program) != launcher->sha256) return Reply::fail("launcher_corrupt");
  std::string error;
  std::optional<fs::path> exe = platform::executable_path(&error);
  if (!exe) return Reply::fail(error);
  if (auto e = swap_and_start(*exe, program)) return Reply::fail(*e);
  host.request_exit();
  return Reply::of(true);
}

Reply self_update(Host& host, const Json& channel) {
  std::optional<Channel> decoded = decode_channel(channel);
  // The bridge refuses such a value before this runs.
  if (!decoded) return Reply::fail("argument channel of command self_update is not a channel");
  return update_launcher(host, decoded->launcher, kLauncherVersion, base_url());
}

}  // namespace qm
