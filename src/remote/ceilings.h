// The most a body held whole in memory may hold: a channel or other JSON
// document, a manifest, the launcher or the runtime installer. A longer one is
// a broken body, and its transfer ends there.
#pragma once

#include <cstdint>

namespace qm {

inline constexpr uint64_t kDocumentCeiling = uint64_t{32} << 20;
// A release channel: years of notes in five languages take a few hundred
// KiB. Fetched, decoded and answered, the costliest one of this size (a
// million empty texts in one note) peaks at 47 MiB (bench/channel.py).
inline constexpr uint64_t kChannelCeiling = uint64_t{2} << 20;
inline constexpr uint64_t kManifestCeiling = uint64_t{256} << 20;
inline constexpr uint64_t kProgramCeiling = uint64_t{512} << 20;

}  // namespace qm
