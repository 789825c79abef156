// Where a manifest path lives in the install folder, quickly, and whether it
// can be reached without passing through a link.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "remote/manifest.h"

namespace qm {

// install_dir joined with the names of a path that validation accepted.
std::filesystem::path target_path(const std::filesystem::path& install_dir, std::string_view p);
// The same as text, written into out (whose room is reused from call to call).
void target_text(const std::string& install_dir, std::string_view p, std::string& out);

// Tells whether the folders between the install folder and a file are what
// they seem, none of them a link (a modder's `ext` -> a folder elsewhere)
// through which a write or a delete would land outside the install folder.
// Every folder is looked at once (lstat) and remembered: 100,000 files in a
// few thousand folders cost a few thousand calls.
class RealFolders {
 public:
  explicit RealFolders(const std::filesystem::path& install_dir);
  // False when a folder on the way to the file at p, a normalised path, is a
  // link. A folder that does not exist counts as real: the launcher makes it.
  bool inside(std::string_view p);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::string root_;
  std::unordered_set<std::string, Hash, std::equal_to<>> seen_;  // relative, none a link
  std::string last_;  // the folder of the previous answer, found real
};

}  // namespace qm
