// Publishing a folder as one build of the game or of a pack.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "publish/chunks.h"
#include "remote/manifest.h"

namespace qm {

struct BuildOptions {
  std::filesystem::path folder;  // the build as the player should have it
  std::filesystem::path root;    // the server tree
  std::string version;
  std::string pack;         // empty for the game
  std::string exe;          // the game's program, relative to folder
  std::string manifest;     // path below root; empty: manifests/game-V.json or pack-ID-V.json
  bool replace = false;     // allow a different manifest to replace one already published
  ChunkOptions chunks;      // large files also as compressed chunks
};

struct BuildResult {
  std::string manifest_path;  // below root, with "/"
  Manifest manifest;
  uint64_t new_blobs = 0;     // contents the server did not have yet
  uint64_t new_bytes = 0;
  ChunkTally chunks;
  std::vector<std::string> skipped;  // the launcher's state folders found in the build
};

// Hashes every file, stores the chunks and chunk indexes of the large ones,
// then each content the server lacks under blobs/, then writes the manifest:
// nothing published ever names a file not yet there.
Result<BuildResult> publish_build(const BuildOptions& options);

}  // namespace qm
