#include "sync/record_codec.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace qm {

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
  explicit RecordReader(EachEntry each) : each_(std::move(each)) {}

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

  EachEntry each_;
  Level level_ = Level::kOutside;
  bool done_ = false;
  std::string key_;  // the current member's name, in the record or in an entry
  std::vector<std::string> record_seen_;
  std::string path_;
  LocalFile file_;
  std::vector<std::string> entry_seen_;
};

}  // namespace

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
bool encode_record_pieces(const std::string& version, const std::string& exe, const EachFile& files,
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

std::string encode_record(const InstalledState& state) {
  std::string text;
  encode_record_pieces(state.version, state.exe, each_of(state.files), [&](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}

EachEntry into(InstalledState& state) {
  return [&state](std::string& path, LocalFile& f) {
    state.files.insert_or_assign(std::move(path), std::move(f));
  };
}

std::optional<InstalledState> decode_record(const std::string& text) {
  InstalledState state;
  RecordReader reader(into(state));
  if (!reader.parse(text) || !reader.complete()) return std::nullopt;
  state.version = std::move(reader.version);
  state.exe = std::move(reader.exe);
  return state;
}

bool decode_record_blocks(const EventReader::BlockSource& read, std::string& version,
                          std::string& exe, const EachEntry& each) {
  RecordReader reader(each);
  if (!reader.parse_blocks(read) || !reader.complete()) return false;
  version = std::move(reader.version);
  exe = std::move(reader.exe);
  return true;
}

}  // namespace qm
