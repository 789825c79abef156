/*
 * Makes sure the Visual C++ runtime files are in the system folder, installing the redistributable
 * when any is missing. The installer is downloaded into the temporary folder and started through
 * PowerShell elevated, quiet and without restart, and the call waits for it to end. The installer
 * file is then deleted, and success is judged by looking for the files again. Every failure is
 * wrapped as "vcredist_failed" with its cause.
 */
#include "main/vc_runtime.h"

#include "base/utf8.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "remote/whole_body.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// The runtime counts as present only when all three are found; a single missing file is enough to
// start an install.
const char* const kRuntimeFiles[] = {"vcruntime140.dll", "vcruntime140_1.dll", "msvcp140.dll"};

Error failed(const Error& reason) { return Error::wrap("vcredist_failed", reason); }

// Inside a single-quoted PowerShell string every kind of single quote mark
// ends the string unless it is doubled; a user name like O'Brien in the
// temporary folder's path would otherwise break the command.
std::string powershell_quoted_content(const std::string& s) {
  static const char* const kQuotes[] = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A",
                                        "\xE2\x80\x9B"};
  std::string out;
  // Each position is compared with every quote form; compare answers nonzero when fewer bytes
  // remain than a form's length, so a cut-off mark at the end is copied byte by byte.
  for (size_t i = 0; i < s.size();) {
    bool quote = false;
    for (const char* q : kQuotes) {
      std::string_view qv(q);
      if (s.compare(i, qv.size(), qv) == 0) {
        out.append(qv);
        out.append(qv);
        i += qv.size();
        quote = true;
        break;
      }
    }
    if (!quote) out += s[i++];
  }
  return out;
}

}  // namespace

fs::path system_folder() {
  auto root = platform::env("SystemRoot");
  return utf8_path(root ? *root : "C:\\Windows") / "System32";
}

std::optional<VcRuntimePlace> vc_runtime_place() {
  if (!platform::needs_vc_runtime()) return std::nullopt;
  return VcRuntimePlace{system_folder(), kVcRedistUrl, platform::temp_dir()};
}

bool vc_runtime_present(const fs::path& folder) {
  for (const char* name : kRuntimeFiles)
    if (!platform::file_info(folder / name)) return false;
  return true;
}

bool vc_runtime_ok() {
  auto place = vc_runtime_place();
  // Where no place exists, because this machine needs no runtime, the answer is true.
  return !place || vc_runtime_present(place->system_folder);
}

std::vector<std::string> installer_command_args(const fs::path& installer) {
  return {"-NoProfile", "-Command",
          "Start-Process -FilePath '" + powershell_quoted_content(path_utf8(installer)) +
              "' -ArgumentList '/install','/quiet','/norestart' -Verb RunAs -Wait"};
}

Error provide_vc_runtime(Host& host, const VcRuntimePlace& place) {
  if (vc_runtime_present(place.system_folder)) return Error();
  return install_vc_runtime(host, place);
}

Error install_vc_runtime(Host& host, const VcRuntimePlace& place) {
  host.emit("launch-status", "vcredist");
  Result<std::string> body = download_whole(place.download_url);
  if (!body.ok()) return failed(body.error());
  fs::path installer = place.temp_dir / kVcInstallerName;
  if (Error e = platform::write_whole_file(installer, *body); !e.ok()) return failed(e);
  // The downloaded bytes are released before the long wait on the installer.
  body = std::string();
  // Captured so that nothing it prints mixes with our own output.
  Result<platform::Finished> run =
      platform::run_and_wait("powershell", installer_command_args(installer), /*capture=*/true);
  if (!run.ok()) return failed(run.error());
  std::error_code ec;
  // Once the installer has run, it is deleted whatever its exit code, and a failed removal is
  // ignored.
  fs::remove(installer, ec);
  // A zero exit code alone is not trusted: a nonzero code and a file still missing give the same
  // error.
  if (run->exit_code != 0 || !vc_runtime_present(place.system_folder))
    return failed(Error::coded("declined or failed"));
  return Error();
}

}  // namespace qm
