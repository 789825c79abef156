// The most a body held whole in memory may hold: a channel or other JSON
// document, a manifest, the launcher or the runtime installer. A longer one is
// a broken body, and its transfer ends there.
#pragma once

#include <cstdint>

namespace qm {

inline constexpr uint64_t kDocumentCeiling = uint64_t{32} << 20;
// A release channel: a studio's, years of notes in five languages, takes a
// few hundred KiB. Decoded, one may take several times its text.
inline constexpr uint64_t kChannelCeiling = uint64_t{4} << 20;
inline constexpr uint64_t kManifestCeiling = uint64_t{256} << 20;
inline constexpr uint64_t kProgramCeiling = uint64_t{512} << 20;

}  // namespace qm
