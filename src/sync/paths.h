// Where a manifest path lives in the install folder, quickly.
#pragma once

#include <filesystem>
#include <string_view>

namespace qm {

// True when p is already in its normalised spelling: names joined by single
// "/", none of them "." (so normalized_path(p) == p for a valid path).
bool is_plain_path(std::string_view p);

// install_dir joined with the names of a path that validation accepted.
std::filesystem::path target_path(const std::filesystem::path& install_dir, std::string_view p);

}  // namespace qm
