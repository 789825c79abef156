// What a pack may be called.
#pragma once

#include <string>

namespace qm {

// 1 to 64 of a-z, 0-9, "_" and "-": the id later names files.
bool valid_pack_id(const std::string& id);

}  // namespace qm
