// Checking a server folder the way players will meet it: every channel
// decodes, every manifest it names parses and validates, and every content
// those manifests list is there with its size and digest, and so is every
// chunk index they name, with every chunk it lists. A signature dated
// ahead of this machine's clock is a warning.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace qm {

struct CheckReport {
  std::vector<std::string> problems;  // one line each; empty when all is well
  std::vector<std::string> warnings;  // worth a look, but players are served
  size_t channels = 0;
  size_t manifests = 0;
  size_t blobs = 0;                   // distinct contents checked
  size_t indexes = 0;                 // distinct chunk indexes checked
  size_t chunks = 0;                  // distinct chunks checked
};

// channels empty: every channels/*.json of the folder.
CheckReport check_tree(const std::filesystem::path& root, std::vector<std::string> channels);

}  // namespace qm
