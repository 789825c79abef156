// Shorthands for the tools tests.
#pragma once

#include <filesystem>
#include <string>

#include "publish/build.h"

namespace qm::test {

inline BuildOptions build_options(std::filesystem::path folder, std::filesystem::path root,
                                  std::string version, std::string pack = "", std::string exe = "",
                                  std::string manifest = "") {
  BuildOptions o;
  o.folder = std::move(folder);
  o.root = std::move(root);
  o.version = std::move(version);
  o.pack = std::move(pack);
  o.exe = std::move(exe);
  o.manifest = std::move(manifest);
  return o;
}

}  // namespace qm::test
