#include "sync/records.h"

#include <algorithm>
#include <string_view>

#include "base/pack_id.h"
#include "base/utf8.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "remote/ceilings.h"
#include "sync/legacy_state.h"

namespace qm {

fs::path state_dir(const fs::path& install_dir) { return install_dir / kStateDir; }
fs::path staging_dir(const fs::path& install_dir) { return state_dir(install_dir) / "tmp"; }

uint64_t modified_ms(const fs::path& file) {
  auto info = platform::file_info(file);
  return info ? info->modified_ms : 0;
}

fs::path record_path(const fs::path& install_dir, const std::string& id) {
  return state_dir(install_dir) / (id.empty() ? std::string("state.json") : "pack-" + id + ".json");
}

namespace {

// A record names the files of at most two builds (a partial record keeps the
// old one's beside the new), each within a manifest's ceiling, and a few
// bytes more per file: anything far past that is no record of ours, and is
// not read for minutes to find so.
constexpr uint64_t kRecordCeiling = 4 * kManifestCeiling;

Error unreadable(const fs::path& path, const Error& why) {
  return Error::wrap("record_unreadable", path.string(), why);
}

}  // namespace

Result<bool> read_record_streamed(const fs::path& install_dir, const std::string& id,
                                  std::string& version, std::string& exe, const EachEntry& each) {
  // A state folder reached through a link holds no record of this folder.
  if (Error refused = state_dir_refusal(install_dir); !refused.ok()) return refused;
  // An install an earlier release made keeps its records until they are first read.
  move_legacy_state(install_dir);
  fs::path path = record_path(install_dir, id);
  platform::File file;
  if (Error e = file.open(path, platform::File::kRead); !e.ok()) {
    // An install folder that is a file holds no record either.
    if (platform::is_nothing_there(e)) return false;
    return unreadable(path, e);
  }
  auto too_large = [] {
    return Error::coded("larger than " + std::to_string(kRecordCeiling) + " bytes");
  };
  if (file.size_at_open() > kRecordCeiling) return unreadable(path, too_large());
  // Read in blocks: a record of 100,000 files is never held whole as text.
  Error failed;
  uint64_t read = 0;
  bool decoded = decode_record_blocks(
      [&](char* buf, size_t size, size_t* got) {
        *got = 0;
        Result<size_t> n = file.read(buf, size);
        if (!n.ok()) failed = n.error();
        else if ((read += *n) > kRecordCeiling) failed = too_large();
        if (!failed.ok()) return false;
        *got = *n;
        return true;
      },
      version, exe, each);
  if (!failed.ok()) return unreadable(path, failed);
  if (!decoded) return unreadable(path, Error::coded("not an install record"));
  return true;
}

Result<std::optional<InstalledState>> read_record(const fs::path& install_dir,
                                                  const std::string& id) {
  InstalledState state;
  Result<bool> found = read_record_streamed(install_dir, id, state.version, state.exe, into(state));
  if (!found.ok()) return found.error();
  if (!*found) return std::optional<InstalledState>();
  return std::optional<InstalledState>(std::move(state));
}

namespace {

// True when the file already holds exactly the record's text. An up-to-date
// check would otherwise write every byte again (12 MB for 100,000 files) to
// replace a file with its own copy; after an update the version near the
// start differs, so the comparison ends within the first piece.
bool holds_already(const fs::path& path, const std::string& version, const std::string& exe,
                   const EachFile& files) {
  platform::File in;
  if (!in.open(path, platform::File::kRead).ok()) return false;
  std::string have;
  bool same = encode_record_pieces(version, exe, files, [&](std::string_view piece) {
    have.resize(piece.size());
    for (size_t got = 0; got < piece.size();) {
      Result<size_t> n = in.read(have.data() + got, piece.size() - got);
      if (!n.ok() || *n == 0) return false;
      got += *n;
    }
    return have == piece;
  });
  char more;
  if (!same) return false;
  Result<size_t> after = in.read(&more, 1);
  return after.ok() && *after == 0;
}

}  // namespace

Error write_record(const fs::path& install_dir, const std::string& id,
                   const InstalledState& state) {
  return write_record(install_dir, id, state.version, state.exe, each_of(state.files));
}

Error write_record(const fs::path& install_dir, const std::string& id, const std::string& version,
                   const std::string& exe, const EachFile& files) {
  if (Error refused = state_dir_refusal(install_dir); !refused.ok()) return refused;
  fs::path path = record_path(install_dir, id);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return platform::system_error(ec);
  if (holds_already(path, version, exe, files)) return Error();
  // Flushed: a power cut must not leave an empty record where the last one stood.
  auto fill = [&](const platform::PutPiece& put) {
    Error err;
    encode_record_pieces(version, exe, files, [&](std::string_view piece) {
      err = put(piece);
      return err.ok();
    });
    return err;
  };
  return platform::replace_file(path, fill, {.flush = true});
}

Result<std::vector<std::string>> recorded_packs(const fs::path& install_dir) {
  std::vector<std::string> ids;
  if (Error refused = state_dir_refusal(install_dir); !refused.ok()) return refused;
  fs::path folder = state_dir(install_dir);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return ids;
  // Stepped with an error code: the range-for's step throws when a read fails.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = path_utf8(it->path().filename());
    if (name.size() < 10 || name.compare(0, 5, "pack-") != 0 ||
        name.compare(name.size() - 5, 5, ".json") != 0)
      continue;
    // "pack-.json" would be a pack without a name, which no command could reach.
    std::string id = name.substr(5, name.size() - 10);
    if (valid_pack_id(id)) ids.push_back(std::move(id));
  }
  // A listing cut short would hide the packs after the break.
  if (ec) return unreadable(folder, platform::system_error(ec));
  std::sort(ids.begin(), ids.end());
  return ids;
}

Result<std::map<std::string, std::string>> installed_packs(const fs::path& install_dir) {
  Result<std::vector<std::string>> ids = recorded_packs(install_dir);
  if (!ids.ok()) return ids.error();
  std::map<std::string, std::string> packs;
  for (const std::string& id : *ids) {
    Result<std::optional<InstalledState>> rec = read_record(install_dir, id);
    if (!rec.ok()) return rec.error();
    // Gone since the listing: removed meanwhile, as good as never there.
    if (*rec) packs[id] = (*rec)->version;
  }
  return packs;
}

Error unreadable_record(const fs::path& install_dir, bool with_game) {
  if (with_game) {
    // Read through, not kept: the game's may list 100,000 files.
    std::string version, exe;
    Result<bool> game = read_record_streamed(install_dir, "", version, exe,
                                             [](std::string&, LocalFile&) {});
    if (!game.ok()) return game.error();
  }
  Result<std::map<std::string, std::string>> packs = installed_packs(install_dir);
  return packs.ok() ? Error() : packs.error();
}

}  // namespace qm
