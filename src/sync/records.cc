#include "sync/records.h"

#include <string_view>

#include "base/pack_id.h"
#include "base/utf8.h"
#include "platform/file.h"
#include "platform/platform.h"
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

bool read_record_streamed(const fs::path& install_dir, const std::string& id,
                          std::string& version, std::string& exe, const EachEntry& each) {
  // A state folder reached through a link holds no record of this folder.
  if (!state_dir_refusal(install_dir).ok()) return false;
  // An install an earlier release made keeps its records until they are first read.
  move_legacy_state(install_dir);
  // Read in blocks: a record of 100,000 files is never held whole as text.
  platform::File file;
  if (!file.open(record_path(install_dir, id), platform::File::kRead).ok()) return false;
  return decode_record_blocks(
      [&file](char* buf, size_t size, size_t* got) {
        Result<size_t> n = file.read(buf, size);
        *got = n.ok() ? *n : 0;
        return n.ok();
      },
      version, exe, each);
}

std::optional<InstalledState> read_record(const fs::path& install_dir, const std::string& id) {
  InstalledState state;
  if (!read_record_streamed(install_dir, id, state.version, state.exe, into(state)))
    return std::nullopt;
  return state;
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

std::map<std::string, std::string> installed_packs(const fs::path& install_dir) {
  std::map<std::string, std::string> packs;
  if (!state_dir_refusal(install_dir).ok()) return packs;
  std::error_code ec;
  fs::directory_iterator it(state_dir(install_dir), ec);
  if (ec) return packs;
  // Stepped with an error code: the range-for's step throws when a read fails.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = path_utf8(it->path().filename());
    if (name.size() < 10 || name.compare(0, 5, "pack-") != 0 ||
        name.compare(name.size() - 5, 5, ".json") != 0)
      continue;
    // "pack-.json" would be a pack without a name, which no command could reach.
    std::string id = name.substr(5, name.size() - 10);
    if (!valid_pack_id(id)) continue;
    if (auto rec = read_record(install_dir, id)) packs[id] = rec->version;
  }
  return packs;
}

}  // namespace qm
