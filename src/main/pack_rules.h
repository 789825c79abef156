// The screen's rules for wanted packs and pending steps, in C++ for
// the player commands of quillmarsh-cli. ui/app.js holds the same rules
// (wantedPacks, pendingSteps); both answer the cases of
// tests/cases/pack_rules.json.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"

namespace qm {

// get_status's and fetch_channel's answers read as the screen reads them: a
// member that is missing, or of another type, reads as null, "" or 0.
const Json& member(const Json& obj, const char* key);
std::string member_text(const Json& obj, const char* key);
uint64_t member_u64(const Json& obj, const char* key);

// The channel's packs, in channel order (none when it lists none).
const Json& published_packs(const Json& channel);
// The pack's installed version, or nothing when it is not installed.
const Json* installed_pack(const Json& status, const std::string& id);
// The pack's English name, else its id.
std::string pack_name(const Json& pack);

// The server's default packs, ticked for a player who has not chosen yet: as
// the screen's boot sets them, for a player who has installed no pack.
std::set<std::string> pre_ticked(const Json& status, const Json& channel);
// The defaults above, the wanted list and every installed pack.
std::set<std::string> wanted_packs(const Json& status, const Json& channel);

// One unit of an install: the game (item "") or one pack.
struct Step {
  std::string item;
  std::string manifest;
  std::string label;
  uint64_t size = 0;
};

// What the screen would install or update now, in its order: the game first
// when its installed version differs from the published one, then each
// published pack that is wanted and not at its published version.
// status is get_status's answer, channel fetch_channel's.
std::vector<Step> pending_steps(const Json& status, const Json& channel);
// The game and every published pack installed in any version, to be checked again.
std::vector<Step> repair_steps(const Json& status, const Json& channel);

}  // namespace qm
