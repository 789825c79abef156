// Where a manifest path lives in the install folder, quickly.
#pragma once

#include <filesystem>
#include <string_view>

#include "remote/manifest.h"

namespace qm {

// install_dir joined with the names of a path that validation accepted.
std::filesystem::path target_path(const std::filesystem::path& install_dir, std::string_view p);
// The same as text, written into out (whose room is reused from call to call).
void target_text(const std::string& install_dir, std::string_view p, std::string& out);

}  // namespace qm
