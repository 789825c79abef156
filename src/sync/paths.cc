#include "sync/paths.h"

#include <system_error>

#include "remote/manifest.h"

namespace qm {

std::filesystem::path target_path(const std::filesystem::path& install_dir, std::string_view p) {
  if (is_plain_path(p)) return install_dir / p;
  return *path_inside(install_dir, p);
}

void target_text(const std::string& install_dir, std::string_view p, std::string& out) {
  if (!is_plain_path(p)) {
    out = path_inside(install_dir, p)->string();
    return;
  }
  out.assign(install_dir);
  out += '/';
  out += p;
}

RealFolders::RealFolders(const std::filesystem::path& install_dir)
    : root_(install_dir.string()) {}

bool RealFolders::inside(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return true;
  std::string_view folder = p.substr(0, slash);
  if (folder == last_ || seen_.find(folder) != seen_.end()) {
    last_.assign(folder);
    return true;
  }
  // From the install folder down: a missing folder or a file ends the way,
  // since nothing below it exists.
  for (size_t end = folder.find('/');; end = folder.find('/', end + 1)) {
    std::string_view step = folder.substr(0, end);
    if (seen_.find(step) == seen_.end()) {
      std::error_code ec;
      auto status = std::filesystem::symlink_status(root_ + "/" + std::string(step), ec);
      if (std::filesystem::is_symlink(status)) return false;
      seen_.emplace(step);
      if (!std::filesystem::is_directory(status)) break;
    }
    if (end == std::string_view::npos) break;
  }
  last_.assign(folder);
  return true;
}

}  // namespace qm
