#include "sync/paths.h"

#include "remote/manifest.h"

namespace qm {

bool is_plain_path(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.back() == '/') return false;
  size_t start = 0;
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '/') {
      if (p[i] == '\\' || p[i] == ':' || p[i] == '\0') return false;
      continue;
    }
    std::string_view name = p.substr(start, i - start);
    if (name.empty() || name == "." || name == "..") return false;
    start = i + 1;
  }
  return true;
}

std::filesystem::path target_path(const std::filesystem::path& install_dir, std::string_view p) {
  if (is_plain_path(p)) return install_dir / p;
  return *path_inside(install_dir, p);
}

}  // namespace qm
