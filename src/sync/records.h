// What the launcher has installed, kept per item in the install folder's
// hidden state folder so that it moves with the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "remote/manifest.h"
#include "sync/record_codec.h"

namespace qm {

namespace fs = std::filesystem;

fs::path state_dir(const fs::path& install_dir);
fs::path staging_dir(const fs::path& install_dir);
fs::path record_path(const fs::path& install_dir, const std::string& id);
// A record is none only when nothing is at its path. One that is there but
// cannot be read (a failing disk, no regular file, too large, no record's
// text) answers "record_unreadable|PATH|REASON", and a state folder that is a
// link or no folder "bad_state_dir|PATH": taken for none, such a record would
// make an update forget the files it must delete, or a repair skip an item.
Result<std::optional<InstalledState>> read_record(const fs::path& install_dir,
                                                  const std::string& id);
// The same record, handed over file by file for records too large to hold
// twice: each entry goes to `each` as it is read (a repeated path comes again,
// and its last value counts). True when a record was read, false when there
// is none; the error, after any number of calls, as above.
Result<bool> read_record_streamed(const fs::path& install_dir, const std::string& id,
                                  std::string& version, std::string& exe, const EachEntry& each);
// Answers the system's error of the failed step, or the refusal of a state
// folder that is a link or no folder (legacy_state.h); a record is never read
// through one either.
Error write_record(const fs::path& install_dir, const std::string& id,
                   const InstalledState& state);
Error write_record(const fs::path& install_dir, const std::string& id, const std::string& version,
                   const std::string& exe, const EachFile& files);

// The ids of the pack records in the state folder, by their names alone, in
// ascending order; empty when there is no state folder, the error of one
// that cannot be listed.
Result<std::vector<std::string>> recorded_packs(const fs::path& install_dir);
// Pack id -> installed version, in ascending order of the id; the error of
// the first pack record that cannot be read, as read_record answers it.
Result<std::map<std::string, std::string>> installed_packs(const fs::path& install_dir);
// The error of the first record that is there but cannot be read: the game's,
// then each pack's in order of its id; the game's is left out for a caller
// that reads it next anyway.
Error unreadable_record(const fs::path& install_dir, bool with_game = true);

// Last-write time in whole milliseconds since 1970; 0 when unknown.
uint64_t modified_ms(const fs::path& file);

}  // namespace qm
