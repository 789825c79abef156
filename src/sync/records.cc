#include "sync/records.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "base/json.h"
#include "base/json_events.h"
#include "base/pack_id.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "remote/manifest.h"
#include "sync/paths.h"

namespace qm {

fs::path state_dir(const fs::path& install_dir) { return install_dir / kStateDir; }
fs::path staging_dir(const fs::path& install_dir) { return state_dir(install_dir) / "tmp"; }

uint64_t modified_ms(const fs::path& file) {
  auto info = platform::file_info(file);
  return info ? info->modified_ms : 0;
}

fs::path record_path(const fs::path& install_dir, const std::string& id) {
  std::error_code ec;
  fs::path legacy = install_dir / kLegacyStateDir;
  fs::path current = state_dir(install_dir);
  if (fs::is_directory(legacy, ec) && !fs::exists(fs::symlink_status(current, ec))) {
    fs::rename(legacy, current, ec);
  }
  return current / (id.empty() ? std::string("state.json") : "pack-" + id + ".json");
}

namespace {

// A JSON string as write_json writes it; plain text is copied as it stands.
void append_string(std::string& out, const std::string& s) {
  bool plain = std::all_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
  });
  if (plain) {
    out += '"';
    out += s;
    out += '"';
  } else {
    out += write_json(Json(s));
  }
}

// The record read event by event, one place per level of its text:
//   record  {"version": string, "exe": string, "files": {PATH: entry, ...}}
//   entry   {"s": unsigned, "h": string, "m": unsigned}
// Each named member is required once; unknown members are passed over, as
// often as they come.
class RecordReader : public EventReader {
 public:
  using Each = std::function<void(std::string& path, LocalFile& f)>;
  explicit RecordReader(Each each) : each_(std::move(each)) {}

  std::string version;
  std::string exe;

  bool complete() const { return done_; }

 private:
  enum class Level { kOutside, kRecord, kFiles, kEntry };

  // A scalar member value: text, or an unsigned number.
  struct Scalar {
    std::string* text = nullptr;
    std::optional<uint64_t> number;
  };

  bool record_key(std::string& k) {
    return member_key(record_seen_, k, {"version", "exe", "files"}, key_, Unknown::kMayRepeat);
  }
  bool record_scalar(const Scalar& v) {
    if (!v.text) return false;
    if (key_ == "version") version = std::move(*v.text);
    else if (key_ == "exe") exe = std::move(*v.text);
    else return false;  // "files" must be an object
    return true;
  }
  bool record_end() {
    done_ = seen(record_seen_, "version") && seen(record_seen_, "exe") &&
            seen(record_seen_, "files");
    return done_;
  }

  bool entry_key(std::string& k) {
    return member_key(entry_seen_, k, {"s", "h", "m"}, key_, Unknown::kMayRepeat);
  }
  bool entry_scalar(const Scalar& v) {
    if (key_ == "h" && v.text) file_.digest = parse_digest(*v.text).value_or(Digest{});
    else if (key_ == "s" && v.number) file_.size = *v.number;
    else if (key_ == "m" && v.number) file_.mtime = *v.number;
    else return false;
    return true;
  }
  bool entry_end() {
    if (!seen(entry_seen_, "s") || !seen(entry_seen_, "h") || !seen(entry_seen_, "m"))
      return false;
    each_(path_, file_);
    return true;
  }

  bool on_key(std::string& k) override {
    switch (level_) {
      case Level::kRecord: return record_key(k);
      // Copied, not moved, as in the manifest's reader: the parser keeps its
      // buffer and each path gets a block of its own size.
      case Level::kFiles: path_.assign(k); return true;
      case Level::kEntry: return entry_key(k);
      case Level::kOutside: return false;
    }
    return false;
  }
  bool scalar(const Scalar& v) {
    if (level_ == Level::kRecord) return record_scalar(v);
    if (level_ == Level::kEntry) return entry_scalar(v);
    return false;  // the document and every entry are objects
  }
  bool on_string(std::string& v) override { return scalar({&v, std::nullopt}); }
  bool on_unsigned(uint64_t v) override { return scalar({nullptr, v}); }
  bool on_other(bool) override { return false; }
  bool on_start(bool object) override {
    if (!object) return false;
    switch (level_) {
      case Level::kOutside: level_ = Level::kRecord; return true;
      case Level::kRecord:
        if (key_ != "files") return false;
        level_ = Level::kFiles;
        return true;
      case Level::kFiles:
        file_ = LocalFile{};
        entry_seen_.clear();
        level_ = Level::kEntry;
        return true;
      case Level::kEntry: return false;
    }
    return false;
  }
  bool on_end(bool) override {
    switch (level_) {
      case Level::kEntry: level_ = Level::kFiles; return entry_end();
      case Level::kFiles: level_ = Level::kRecord; return true;
      case Level::kRecord: level_ = Level::kOutside; return record_end();
      case Level::kOutside: return false;
    }
    return false;
  }

  static bool seen(const std::vector<std::string>& keys, std::string_view k) {
    return std::find(keys.begin(), keys.end(), k) != keys.end();
  }

  Each each_;
  Level level_ = Level::kOutside;
  bool done_ = false;
  std::string key_;  // the current member's name, in the record or in an entry
  std::vector<std::string> record_seen_;
  std::string path_;
  LocalFile file_;
  std::vector<std::string> entry_seen_;
};

EachFile each_of(const std::map<std::string, LocalFile>& files) {
  return [&files](const AddFile& add) {
    for (const auto& [path, f] : files)
      if (!add(path, f)) return false;
    return true;
  };
}

// Hands the record's text over in pieces of about 64 KiB, so that a record of
// 100,000 files is never held whole, and a small one is not written into a
// fresh megabyte (each of its pages a fault); stops at the first false from put.
bool encode_pieces(const std::string& version, const std::string& exe, const EachFile& files,
                   const std::function<bool(std::string_view)>& put) {
  constexpr size_t kPiece = 64 << 10;
  std::string out;
  out.reserve(kPiece + 4096);
  out += "{\"version\":";
  append_string(out, version);
  out += ",\"exe\":";
  append_string(out, exe);
  out += ",\"files\":{";
  bool first = true;
  bool more = files([&](const std::string& path, const LocalFile& f) {
    if (!first) out += ',';
    first = false;
    append_string(out, path);
    out += ":{\"s\":";
    out += std::to_string(f.size);
    out += ",\"h\":\"";
    f.digest.append_hex(out);
    out += '"';
    out += ",\"m\":";
    out += std::to_string(f.mtime);
    out += '}';
    if (out.size() < kPiece) return true;
    bool taken = put(out);
    out.clear();
    return taken;
  });
  if (!more) return false;
  out += "}}";
  return put(out);
}

}  // namespace

std::string encode_record(const InstalledState& state) {
  std::string text;
  encode_pieces(state.version, state.exe, each_of(state.files), [&](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}

namespace {

// A repeated path keeps its last value.
RecordReader::Each into(InstalledState& state) {
  return [&state](std::string& path, LocalFile& f) {
    state.files.insert_or_assign(std::move(path), std::move(f));
  };
}

}  // namespace

std::optional<InstalledState> decode_record(const std::string& text) {
  InstalledState state;
  RecordReader reader(into(state));
  if (!reader.parse(text) || !reader.complete()) return std::nullopt;
  state.version = std::move(reader.version);
  state.exe = std::move(reader.exe);
  return state;
}

bool read_record_streamed(const fs::path& install_dir, const std::string& id,
                          std::string& version, std::string& exe,
                          const std::function<void(std::string& path, LocalFile& f)>& each) {
  // Read in blocks: a record of 100,000 files is never held whole as text.
  RecordReader reader(each);
  platform::File file;
  if (!file.open(record_path(install_dir, id), platform::File::kRead).ok()) return false;
  bool read_ok = reader.parse_blocks([&file](char* buf, size_t size, size_t* got) {
    Result<size_t> n = file.read(buf, size);
    *got = n.ok() ? *n : 0;
    return n.ok();
  });
  if (!read_ok || !reader.complete()) return false;
  version = std::move(reader.version);
  exe = std::move(reader.exe);
  return true;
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
  bool same = encode_pieces(version, exe, files, [&](std::string_view piece) {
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
  fs::path path = record_path(install_dir, id);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return platform::system_error(ec);
  if (holds_already(path, version, exe, files)) return Error();
  fs::path tmp = path;
  tmp.replace_extension(".json.tmp");
  platform::File out;
  if (Error err = out.open(tmp, platform::File::kCreate); !err.ok()) return err;
  Error err;
  encode_pieces(version, exe, files, [&](std::string_view piece) {
    err = out.write(piece.data(), piece.size());
    return err.ok();
  });
  Error closed = out.close();
  if (!err.ok()) return err;
  if (!closed.ok()) return closed;
  fs::rename(tmp, path, ec);
  if (ec) return platform::system_error(ec);
  return Error();
}

std::map<std::string, std::string> installed_packs(const fs::path& install_dir) {
  std::map<std::string, std::string> packs;
  std::error_code ec;
  fs::directory_iterator it(state_dir(install_dir), ec);
  if (ec) return packs;
  // Stepped with an error code: the range-for's step throws when a read fails.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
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

std::set<std::string> files_of_other_items(const fs::path& install_dir, const std::string& id) {
  std::set<std::string> kept;
  auto add = [&](const std::string& item) {
    if (item == id) return;
    if (auto rec = read_record(install_dir, item)) {
      for (const auto& [path, f] : rec->files) {
        if (auto n = normalized_path(path)) kept.insert(*n);
      }
    }
  };
  for (const auto& [pack, version] : installed_packs(install_dir)) add(pack);
  add("");
  return kept;
}

namespace {
// "/games/q/" and "/games/q" are one folder.
fs::path comparable(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}
}  // namespace

void prune_empty_parents(const fs::path& install_dir, const fs::path& folder) {
  fs::path root = comparable(install_dir);
  fs::path cur = folder;
  while (true) {
    fs::path norm = comparable(cur);
    if (norm == root || norm.empty() || norm == norm.root_path()) return;
    std::error_code ec;
    // Removes only an empty folder; a file or a folder with content stays.
    if (!fs::is_directory(fs::symlink_status(cur, ec)) || !fs::remove(cur, ec) || ec) return;
    cur = cur.parent_path();
  }
}

bool remove_recorded_file(const fs::path& install_dir, const std::string& norm,
                          RealFolders& folders) {
  if (!folders.inside(norm)) return false;
  fs::path target = install_dir / norm;
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(target, ec))) return false;
  // Only what this removal emptied is pruned, never a folder that was empty before.
  if (!fs::remove(target, ec) || ec) return false;
  prune_empty_parents(install_dir, target.parent_path());
  return true;
}

void remove_item(const fs::path& install_dir, const std::string& id) {
  auto rec = read_record(install_dir, id);
  if (!rec) return;
  std::set<std::string> kept = files_of_other_items(install_dir, id);
  RealFolders folders(install_dir);
  for (const auto& [path, f] : rec->files) {
    auto norm = normalized_path(path);
    if (!norm || kept.count(*norm)) continue;
    remove_recorded_file(install_dir, *norm, folders);
  }
  std::error_code ec;
  fs::remove(record_path(install_dir, id), ec);
}

}  // namespace qm
