#include "sync/paths.h"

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

}  // namespace qm
