// What the launcher has installed, kept per item in the install folder's
// hidden state folder so that it moves with the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "remote/manifest.h"
#include "sync/record_codec.h"

namespace qm {

namespace fs = std::filesystem;

fs::path state_dir(const fs::path& install_dir);
fs::path staging_dir(const fs::path& install_dir);
fs::path record_path(const fs::path& install_dir, const std::string& id);
std::optional<InstalledState> read_record(const fs::path& install_dir, const std::string& id);
// The same record, handed over file by file for records too large to hold
// twice: each entry goes to `each` as it is read (a repeated path comes again,
// and its last value counts). False, after any number of calls, when the
// record counts as absent.
bool read_record_streamed(const fs::path& install_dir, const std::string& id,
                          std::string& version, std::string& exe, const EachEntry& each);
// Answers the system's error of the failed step, or the refusal of a state
// folder that is a link or no folder (legacy_state.h); a record is never read
// through one either.
Error write_record(const fs::path& install_dir, const std::string& id,
                   const InstalledState& state);
Error write_record(const fs::path& install_dir, const std::string& id, const std::string& version,
                   const std::string& exe, const EachFile& files);

// Pack id -> installed version, in ascending order of the id.
std::map<std::string, std::string> installed_packs(const fs::path& install_dir);

// Last-write time in whole milliseconds since 1970; 0 when unknown.
uint64_t modified_ms(const fs::path& file);

}  // namespace qm
