// The Visual C++ runtime the Windows game needs: looking for it, and
// installing Microsoft's redistributable when it is missing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "main/host.h"

namespace qm {

// Microsoft's permanent link to the current 64-bit redistributable.
inline constexpr const char* kVcRedistUrl = "https://aka.ms/vs/17/release/vc_redist.x64.exe";
inline constexpr const char* kVcInstallerName = "quillmarsh_vc_redist.x64.exe";

// Where the runtime is looked for and fetched from, and where its installer
// is put; tests point all three elsewhere.
struct VcRuntimePlace {
  std::filesystem::path system_folder;
  std::string download_url;
  std::filesystem::path temp_dir;
};

// "SystemRoot" joined with "System32", or the usual Windows folder.
std::filesystem::path system_folder();
// This machine's place, or nothing where the game needs no runtime.
std::optional<VcRuntimePlace> vc_runtime_place();

bool vc_runtime_present(const std::filesystem::path& system_folder);
// The `vc_runtime_ok` command.
bool vc_runtime_ok();

// The arguments given to "powershell" to run the installer elevated.
std::vector<std::string> installer_command_args(const std::filesystem::path& installer);

// Installs the runtime when a file is missing. Answers "vcredist_failed|" and
// the reason when it stays missing.
Error provide_vc_runtime(Host& host, const VcRuntimePlace& place);
// The installation itself, whether or not a file is missing.
Error install_vc_runtime(Host& host, const VcRuntimePlace& place);

}  // namespace qm
