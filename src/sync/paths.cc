/*
 * Finds where a manifest path lands in the install folder, and whether reaching it passes through
 * a link. Plain paths are joined as they stand; others go through path_inside. RealFolders walks
 * each file's folder from the top and remembers every step it cleared in seen_, while last_ lets
 * files of one folder answer at once.
 */
#include "sync/paths.h"

#include <system_error>

#include "base/utf8.h"
#include "platform/platform.h"
#include "remote/manifest.h"

namespace qm {

std::filesystem::path target_path(const std::filesystem::path& install_dir, std::string_view p) {
  if (is_plain_path(p)) return install_dir / utf8_path(p);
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
    : root_(path_utf8(install_dir)) {}

bool RealFolders::inside(std::string_view p) {
  size_t slash = p.rfind('/');
  // A file directly in the install folder has no folder to check.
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
      platform::Entry entry = platform::entry_at(utf8_path(root_ + "/" + std::string(step)));
      if (entry == platform::Entry::kLink) return false;
      seen_.emplace(step);
      // A missing step or a file is remembered too, since nothing below it can be a link.
      if (entry != platform::Entry::kFolder) break;
    }
    if (end == std::string_view::npos) break;
  }
  last_.assign(folder);
  return true;
}

}  // namespace qm
